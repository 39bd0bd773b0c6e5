#include "vault/download.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "api/api_client.h"
#include "base/data_file.h"
#include "base/progress.h"
#include "base/stage_trace.h"
#include "build_config.h"
#include "platform/env.h"
#include "runtime/runtime.h"
#include "util/placeholder.h"
#include "util/sha256.h"
#include "util/try.h"
#include "vault/layout.h"
#include "vault/received_blobs.h"
#include "vault/texts.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

// Received bytes are written in pieces of this size: one write per piece, not per chunk.
constexpr std::size_t kWriteBytes = std::size_t{256} << 10;

// One body on its way into "{name}.part": hashed as it arrives and written piece by piece, so no
// blob is ever held whole in memory. The file is made only once a 2xx head has come, and only at
// its first write: a blob smaller than a piece is made and written whole by finish(), on the
// download's own thread, and not on the one thread that receives every download's bytes.
class PartFile {
public:
    PartFile(Env& env, fs::path path) : env_(env), path_(std::move(path)) {}
    ~PartFile() { discard(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // `expected_bytes` (the stated length) sizes the write buffer: a small blob does not take a
    // whole piece's allocation (for many blobs, a fresh mapping and its page faults each).
    void accept(std::optional<std::uint64_t> expected_bytes) {
        pending_.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(expected_bytes.value_or(kWriteBytes), kWriteBytes)));
    }

    bool append(std::string_view chunk) {
        digest_.update(chunk);
        size_ += chunk.size();
        if (pending_.empty() && chunk.size() >= kWriteBytes)
            return write_out(chunk);  // a whole piece already: no copy
        pending_.append(chunk);
        return pending_.size() < kWriteBytes || write_pending();
    }
    std::uint64_t size() const { return size_; }

    // Writes what is left and closes, unflushed: the file takes the blob's name only after a
    // later flush (ReceivedBlobs). The digest of everything received.
    Result<std::string, IoError> finish() {
        if (error_)
            return fail(*error_);
        // An empty body still leaves its (empty) file.
        if (!make() || !write_pending())
            return fail(*error_);
        // The naming's flush comes after the whole download; started now, the writing of this
        // blob overlaps the rest of it and the flush finds less to write.
        env_.start_writeback(file_);
        file_.close();
        return digest_.finish_hex();
    }

    // The file stays for the naming.
    void keep() { kept_ = true; }

    const std::optional<IoError>& error() const { return error_; }

private:
    bool make() {
        if (opened_)
            return !error_;
        opened_ = true;
        auto created = env_.open_for_write(path_, fileops::OpenMode::Truncate, 0600);
        if (!created) {
            error_ = std::move(created).error();
            return false;
        }
        file_ = std::move(created).value();
        return true;
    }
    bool write_pending() {
        if (!write_out(pending_))
            return false;
        pending_.clear();
        return true;
    }
    bool write_out(std::string_view bytes) {
        if (!make())
            return false;
        auto written = env_.write_all(file_, bytes);
        if (!written) {
            error_ = IoError::from_errno(written.error().code, path_.string());
            return false;
        }
        return true;
    }
    void discard() {
        if (kept_ || !opened_)
            return;
        file_.close();
        env_.remove_leftover(path_);
    }

    Env& env_;
    fs::path path_;
    fileops::File file_;
    Sha256 digest_;
    std::string pending_;
    std::uint64_t size_ = 0;
    std::optional<IoError> error_;
    bool opened_ = false;
    bool kept_ = false;
};

// Streams the body into `part` under the size cap, counting progress as it arrives.
Status<ApiError> fetch_body(ApiClient& api, DownloadProgress& progress, std::int64_t package_id,
                            const std::string& name, PartFile& part) {
    auto session = api.session();
    if (!session) {
        return fail(ApiError::not_signed_in());
    }
    HttpRequest request;
    request.method = "GET";
    request.url =
        api.base_url() + "/api/launcher/patch/blob/" + std::to_string(package_id) + "/" + name;
    request.bearer_token = session->access_token;
    request.headers = {{"x-launcher-version", build::kVersion}};
    request.time_limit = TimeLimit::WhileBytesFlow;
    // A GET is safe to repeat; a server that ends connections at a request limit drops the
    // requests still queued on one.
    request.resends_when_unanswered = 2;

    bool too_large = false;
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        if (head.status < 200 || head.status > 299)
            return StreamStep::Stop;
        part.accept(head.content_length);
        return StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        if (part.size() + chunk.size() > kMaxBlobBytes) {
            too_large = true;
            return StreamStep::Stop;
        }
        if (progress.add_chunk(chunk.size())) {
            emit_download_progress(api.diagnostics().events, progress);
        }
        return part.append(chunk) ? StreamStep::Continue : StreamStep::Stop;
    };
    auto head = TRY(api.http().stream(request, sink), ApiError::from_http);
    const std::uint16_t status = head.status;
    if (status < 200 || status > 299) {
        return fail(ApiError::server(
            "blob_download_failed",
            fill_placeholders(kBlobDownloadFailedText, {std::to_string(status)}), status));
    }
    if (too_large) {
        return fail(ApiError::unexpected_response());
    }
    return {};
}

// The received body is kept for its name when its digest is that name.
Status<VaultError> keep_blob(PartFile& part, const std::string& name, ReceivedBlobs& received,
                             const StageTrace& stages) {
    auto digest = TRY(part.finish());
    {
        StageSpan span(stages, "verify");
        if (digest != name)
            return fail(VaultError::integrity_failed(name));
    }
    part.keep();
    received.add(name);
    return {};
}

}  // namespace

std::string blob_download_text(const BlobDownloadError& error) {
    if (error.kind == BlobDownloadError::Kind::Request)
        return api_error_text(error.api);
    // A received file that was sound but could not be kept is not called invalid: the store
    // failed.
    const VaultError& store = error.store;
    if (store.kind == VaultError::Kind::Io || store.kind == VaultError::Kind::Unavailable)
        return kBlobNotStoredText + with_persian_cause(store.io.code, store.text());
    return kInvalidBlobText + store.text();
}

std::vector<std::size_t> missing_blobs(Env& env, std::int64_t package_id,
                                       const std::vector<BlobEntry>& entries) {
    std::vector<std::size_t> missing;
    auto folder = package_dir(env, package_id);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto path = folder ? blob_path_in(*folder, entries[i].blob_name)
                           : blob_path(env, package_id, entries[i].blob_name);
        std::error_code ec;
        if (!path) {
            missing.push_back(i);
            continue;
        }
        auto size = fs::file_size(*path, ec);
        if (ec) {
            // A folder or a FIFO under the blob's name would stand in the way of its download.
            std::error_code looked;
            const auto type = fs::symlink_status(*path, looked).type();
            if (type != fs::file_type::not_found && type != fs::file_type::none)
                set_aside_damaged_entry(*path);
        }
        if (ec || size != entries[i].size_cipher) {
            missing.push_back(i);
        }
    }
    return missing;
}

Status<BlobDownloadError> download_blob(const std::shared_ptr<ApiClient>& api,
                                        const std::shared_ptr<runtime::Semaphore>& slots,
                                        const std::shared_ptr<DownloadProgress>& progress,
                                        std::int64_t package_id, const std::string& name,
                                        ReceivedBlobs& received) {
    runtime::Semaphore::Permit permit = slots->acquire();
    // A name that is not a digest never goes into an address or a path.
    if (!is_blob_name(name)) {
        return fail(VaultError::integrity_failed(name));
    }
    if (!api->session())
        return fail(ApiError::not_signed_in());
    auto folder = TRY(received.folder());
    PartFile part(received.files(), waiting_blob_path_in(folder, name));
    auto fetched = fetch_body(*api, *progress, package_id, name, part);
    if (part.error())
        return fail(VaultError::from_io(*part.error()));
    TRY(std::move(fetched));
    TRY(keep_blob(part, name, received, api->diagnostics().stages));
    progress->add_stored_file();
    emit_download_progress(api->diagnostics().events, *progress);
    return {};
}

}  // namespace kestova
