#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/protection.h"
#include "util/result.h"

namespace kestova {

class Env;

class ApiClient;

// What session.bin holds once unwrapped; the access token is never stored (always empty).
struct StoredSession {
    std::string refresh_token;
    std::string email;
    std::string access_token;
};

// Compact JSON, members in the order refresh_token, email, access_token.
std::string encode_stored_session(const StoredSession& stored);
// Members in any order; refresh_token and email required as text; a repeated member or
// trailing text refuses the whole file.
Result<StoredSession, StoreError> decode_stored_session(std::string_view text);

// {data root}/Kestova/session.bin; creates the folder on every call.
Result<std::filesystem::path, StoreError> session_path(Env& env);

// Wraps and writes session.bin in place, owner-only. The caller holds the client's
// session_file_lock() for the _locked forms.
Status<StoreError> save_session_locked(Env& env, const StoredSession& stored);
Status<StoreError> save_session(ApiClient& client, const StoredSession& stored);
// A missing file is success.
Status<StoreError> delete_stored_session_locked(Env& env);
Status<StoreError> delete_stored_session(ApiClient& client);

}  // namespace kestova
