/*
 * Runs one signed package download. It checks the address, builds an HTTP client tied to the
 * cancel flag, and obtains and checks the signature and its trusted comment before the package is
 * requested. It then streams the body into a file inside a fresh private temporary folder, rejects
 * non-2xx answers, reports the size on disk and verifies the whole file. The folder value is moved
 * into the result only on success.
 */
#include "updates/signed_download.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "updates/download_progress.hpp"
#include "updates/minisign.hpp"
#include "updates/update_source.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// fmt::runtime is needed because the format strings come from DownloadWording at run time rather
// than being compile-time literals.
template <class... Args>
std::string worded(std::string_view format, const Args&... args) {
    return fmt::format(fmt::runtime(format), args...);
}

// A null flag means the download cannot be cancelled.
bool cancelled(const SignedPackage& package) { return package.cancel && package.cancel->load(); }

// The signature, once its key and its trusted comment are known to be right.
Result<std::string> checked_signature(const HttpClient& client, const SignedPackage& package,
                                      const DownloadWording& wording) {
    // A fetch_signature callback takes precedence over `signature`; it uses the download's own
    // client, so cancelling also stops the signature fetch.
    std::string signature = package.signature;
    if (package.fetch_signature) {
        auto fetched = package.fetch_signature(client);
        if (!fetched) return fetched;
        signature = std::move(*fetched);
    }
    auto comment = verified_trusted_comment(signature, package.public_key);
    if (!comment) return fail(std::string(wording.bad_signature), comment.error());
    // An exact string comparison: a signature for version 1.2.0 is refused when 1.3.0 is expected,
    // even with the right key.
    if (*comment != package.trusted_comment)
        return fail(std::string(wording.bad_signature),
                    Error("the signature is for \"" + *comment + "\", expected \"" + package.trusted_comment + "\""));
    return signature;
}

// Why a transfer failed, in the caller's words.
Error transfer_failure(const HttpError& e, const fs::path& file, const SignedPackage& package,
                       const DownloadWording& wording) {
    // Cancellation is checked first, because an abandoned transfer also comes back as an HTTP
    // error.
    if (cancelled(package)) return Error(std::string(wording.cancelled));
    if (e.over_limit) return Error(worded(wording.too_large, size_limit_text(package.max_bytes), package.url), Error(e.text));
    if (e.kind == HttpFailure::send) return Error(worded(wording.unreachable, package.url), Error(e.text));
    Error own = [&] {
        std::error_code ec;
        if (e.kind == HttpFailure::setup) return Error("创建 HTTP 客户端失败", Error(e.text));
        // A sink failure with no file on disk means the temporary file could not be created; any
        // other failure keeps the client's text.
        if (e.kind == HttpFailure::sink && !fs::exists(file, ec)) return Error("创建临时文件失败", Error(e.text));
        return Error(e.text);
    }();
    // With empty `failed` wording, the transfer's own error is returned without a caller-specific
    // wrapper.
    if (wording.failed.empty()) return own;
    return Error(worded(wording.failed, package.url), std::move(own));
}

}  // namespace

Result<VerifiedPackage> download_signed(const SignedPackage& package, const DownloadWording& wording,
                                        const SignedDownloadProgress& progress) {
    if (!is_allowed_package_url(package.url)) return fail(worded(wording.not_https, package.url));
    auto client = make_http_client(package.profile, package.cancel);
    if (!client) return fail("创建 HTTP 客户端失败", to_error(client.error()));
    auto signature = checked_signature(**client, package, wording);
    if (!signature) return std::unexpected(signature.error());

    auto folder = PrivateTempDir::create(package.temp_parent, package.temp_prefix);
    if (!folder) return std::unexpected(folder.error());
    const fs::path file = folder->path() / package.file_name;

    BodyProgressFilter body(file);
    // Holds the last announced total, which is passed on to the `complete` callback.
    std::uint64_t announced = 0;
    const auto on_progress = [&](std::uint64_t received, std::uint64_t total) {
        announced = total;
        // Only a positive count from body.advance is reported, so callbacks without new bytes
        // reach no listener.
        const std::uint64_t fresh = body.advance(received);
        if (fresh > 0 && progress.body) progress.body(fresh, received, total);
    };
    auto answer = (*client)->download_to_file(package.url, file, on_progress, package.max_bytes);
    if (!answer) return std::unexpected(transfer_failure(answer.error(), file, package, wording));
    // A final answer outside 2xx (a redirect that was not followed, 1xx, an
    // error) is never the package: the client left the file alone.
    if (!answer->ok()) return fail(worded(wording.bad_status, answer->status, package.url));

    std::error_code ec;
    // The size reported is what is on disk, not the count the client received.
    const auto size = fs::file_size(file, ec);
    if (ec) return fail(os_error_text(ec));
    if (progress.complete) progress.complete(static_cast<std::uint64_t>(size), announced);

    // Verification reuses the signature text already checked above, so a fetched signature is not
    // requested twice.
    auto verified = verify_minisign_file(file, *signature, package.public_key);
    if (!verified) return fail(std::string(wording.bad_signature), verified.error());
    // On success the folder moves into the result and lives as long as it does.
    return VerifiedPackage{std::move(*folder), file};
}

}  // namespace tavro
