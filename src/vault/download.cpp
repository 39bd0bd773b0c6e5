#include "vault/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "api/api_client.h"
#include "base/progress.h"
#include "build_config.h"
#include "runtime/runtime.h"
#include "util/file_write.h"
#include "util/sha256.h"
#include "util/unique_fd.h"
#include "vault/layout.h"
#include "vault/store_lock.h"

namespace kestova {

namespace fs = std::filesystem;

namespace {

const char* const kInvalidFile = "فایل دریافتی معتبر نبود: ";

// Reads the whole body under the size cap, counting progress as it arrives.
Result<std::string, ApiError> fetch_body(ApiClient& api, DownloadProgress& progress,
                                         std::int64_t package_id, const std::string& name) {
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

    std::string body;
    bool too_large = false;
    std::uint16_t status = 0;
    HttpBodySink sink;
    sink.on_head = [&](const HttpReplyHead& head) {
        status = head.status;
        if (status < 200 || status > 299) {
            return StreamStep::Stop;
        }
        if (head.content_length) {
            body.reserve(static_cast<std::size_t>(std::min(*head.content_length, kMaxBlobBytes)));
        }
        return StreamStep::Continue;
    };
    sink.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kMaxBlobBytes) {
            too_large = true;
            return StreamStep::Stop;
        }
        if (progress.add_chunk(chunk.size())) {
            emit_download_progress(progress);
        }
        body.append(chunk);
        return StreamStep::Continue;
    };
    auto head = api.http().stream(request, sink);
    if (!head) {
        return fail(ApiError::network_failure(head.error().text()));
    }
    status = head->status;
    if (status < 200 || status > 299) {
        return fail(ApiError::server(
            "blob_download_failed", "دریافت فایل با خطا مواجه شد (" + std::to_string(status) + ").",
            status));
    }
    if (too_large) {
        return fail(ApiError::unexpected_response());
    }
    return body;
}

// Create or truncate, write, close. The download phase flushes the store once for all its
// blobs (flush_blobs): a flush per blob costs the device a cache flush each.
Status<IoError> write_unflushed(const fs::path& path, std::string_view bytes) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file)
        return fail(IoError::last(path.string()));
    while (!bytes.empty()) {
        ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(IoError::last(path.string()));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Started now, the writing overlaps the other downloads and flush_blobs finds it done.
    (void)::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (file.close() != 0)
        return fail(IoError::last(path.string()));
    return {};
}

Status<VaultError> store_blob(const fs::path& package_folder, const std::string& name,
                              const std::string& body) {
    if (sha256_hex(body) != name) {
        return fail(VaultError::integrity_failed(name));
    }
    auto path = blob_path_in(package_folder, name);
    if (!path) {
        return fail(path.error());
    }
    fs::path part = *path;
    part += ".part";
    // Pruning, verification and clearing keep away from this ".part" file until the rename.
    PartFileWriting writing(StoreLock::mutex());
    auto written = write_unflushed(part, body);
    if (!written) {
        std::error_code ec;
        fs::remove(part, ec);
        return fail(VaultError::from_io(written.error()));
    }
    std::error_code ec;
    fs::rename(part, *path, ec);
    if (ec) {
        fs::remove(part, ec);
        return fail(VaultError::from_io(IoError::from_errno(ec.value())));
    }
    return {};
}

}  // namespace

std::vector<std::size_t> missing_blobs(std::int64_t package_id,
                                       const std::vector<BlobEntry>& entries) {
    std::vector<std::size_t> missing;
    auto folder = package_dir(package_id);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto path = folder ? blob_path_in(*folder, entries[i].blob_name)
                           : blob_path(package_id, entries[i].blob_name);
        std::error_code ec;
        if (!path) {
            missing.push_back(i);
            continue;
        }
        auto size = fs::file_size(*path, ec);
        if (ec || size != entries[i].size_cipher) {
            missing.push_back(i);
        }
    }
    return missing;
}

Status<std::string> download_blob(const std::shared_ptr<ApiClient>& api,
                                  const std::shared_ptr<runtime::Semaphore>& slots,
                                  const std::shared_ptr<DownloadProgress>& progress,
                                  std::int64_t package_id, const std::string& name,
                                  const std::filesystem::path& package_folder) {
    runtime::Semaphore::Permit permit = slots->acquire();
    // A name that is not a digest never goes into an address or a path.
    if (!is_blob_name(name)) {
        return fail(kInvalidFile + VaultError::integrity_failed(name).text());
    }
    auto body = fetch_body(*api, *progress, package_id, name);
    if (!body) {
        return fail(api_error_text(body.error()));
    }
    auto folder = package_folder;
    if (folder.empty()) {
        auto made = package_dir(package_id);
        if (!made)
            return fail(kInvalidFile + made.error().text());
        folder = std::move(made).value();
    }
    auto stored = store_blob(folder, name, *body);
    if (!stored) {
        return fail(kInvalidFile + stored.error().text());
    }
    progress->add_stored_file();
    emit_download_progress(*progress);
    return {};
}

Status<VaultError> flush_blobs(std::int64_t package_id) {
    auto folder = package_dir(package_id);
    if (!folder)
        return fail(folder.error());
    UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::syncfs(dir.get()) != 0)
        return fail(VaultError::from_io(IoError::last(folder->string())));
    return {};
}

}  // namespace kestova
