/*
 * Turns a stored sign-in into session.bin and back. Saving encodes the record as JSON, wraps it
 * with protect() and writes it to the data folder, while decoding takes text that is already
 * unwrapped. The _locked functions do the file work; save_session and delete_stored_session take
 * the client's lock around them, so a caller that already holds it uses the _locked form.
 */
#include "api/session_store.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "api/api_client.h"
#include "base/data_root.h"
#include "platform/env.h"
#include "util/discard.h"
#include "util/json.h"
#include "util/try.h"

namespace kestova {

std::string encode_stored_session(const StoredSession& stored) {
    OrderedJson object;
    object["refresh_token"] = stored.refresh_token;
    object["email"] = stored.email;
    // Ignores stored.access_token, so a caller passing a filled one still writes an empty member.
    object["access_token"] = std::string();
    return dump_compact(object);
}

Result<StoredSession, StoreError> decode_stored_session(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) {
        return fail(StoreError{StoreError::Kind::Corrupt, {}});
    }
    const Json& object = parsed.value();
    auto text_of = [&](const char* key) { return string_member(object, key); };
    const std::string* refresh = text_of("refresh_token");
    const std::string* email = text_of("email");
    // Only absence is refused here; an empty refresh token decodes, and auth_restore turns it away
    // itself.
    if (!refresh || !email) {
        return fail(StoreError{StoreError::Kind::Corrupt, {}});
    }
    StoredSession stored{*refresh, *email, ""};
    // A file without access_token is not damaged; the field then stays empty.
    if (const std::string* access = text_of("access_token")) {
        stored.access_token = *access;
    }
    return stored;
}

Result<std::filesystem::path, StoreError> session_path(Env& env) {
    auto folder = data_folder(env);
    if (!folder) {
        return fail(StoreError{StoreError::Kind::Unavailable, {}});
    }
    TRY(create_private_folder(env, *folder));
    return *folder / "session.bin";
}

Status<StoreError> save_session_locked(Env& env, const StoredSession& stored) {
    // Wrapping comes before the path is even resolved, so a failure here leaves an existing
    // session.bin as it was.
    auto wrapped = protect(env, encode_stored_session(stored));
    if (!wrapped) {
        return fail(StoreError{StoreError::Kind::ProtectFailed, {}});
    }
    auto path = TRY(session_path(env));
    TRY(env.write_file_flushed(path, wrapped.value(), 0600));
    discard(harden_path(path, false), "made 0600 already");
    return {};
}

Status<StoreError> save_session(ApiClient& client, const StoredSession& stored) {
    std::lock_guard lock(client.session_file_lock());
    return save_session_locked(client.files(), stored);
}

Status<StoreError> delete_stored_session_locked(Env& env) {
    // Resolving the path also creates the folder, so a delete can fail because the folder cannot
    // be made.
    auto path = TRY(session_path(env));
    auto removed = env.remove_file(path);
    if (!removed && removed.error().code != ENOENT) {
        return fail(StoreError{StoreError::Kind::Io, IoError::from_errno(removed.error().code)});
    }
    return {};
}

Status<StoreError> delete_stored_session(ApiClient& client) {
    std::lock_guard lock(client.session_file_lock());
    return delete_stored_session_locked(client.files());
}

}  // namespace kestova
