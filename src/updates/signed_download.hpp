#pragma once
// One signed package download, the same for a program update and for the
// FFmpeg component. In this order:
//   1. the address must be https (plain http only on this machine);
//   2. the signature must be by the compiled-in key and carry the trusted
//      comment of what is being fetched, before a byte of the package is
//      fetched (a package signed for another purpose is never downloaded);
//   3. the package goes into a private temporary folder, at most max_bytes,
//      given up when the cancel flag is set;
//   4. only a 2xx final answer is a package: any other status is refused;
//   5. the whole file must verify against the signature.
// Every failure removes the temporary folder. The caller keeps its own words
// for each failure (DownloadWording).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/private_temp_dir.hpp"

namespace tavro {

struct SignedPackage {
    std::string url;
    // The .minisig text; empty when fetch_signature gives it.
    std::string signature;
    // Where the signature comes from when it is not known up front (fetched
    // beside the package): called with the download's client, so a cancel
    // stops it too.
    std::function<Result<std::string>(const HttpClient&)> fetch_signature;
    std::string public_key;       // minisign public key (base64 line); empty: nothing verifies
    std::string trusted_comment;  // what the signature must say it signs
    std::filesystem::path temp_parent;  // empty: the system's temporary folder
    std::string_view temp_prefix;       // of the private folder, e.g. "tavro_tts_update-"
    std::string_view file_name;         // of the package inside it
    HttpProfile profile = http_profiles::component_package;
    std::uint64_t max_bytes = UINT64_MAX;
    AbandonFlag cancel;  // set: the download stops (null: it cannot be cancelled)
};

// The caller's messages. Format strings (fmt): `url` is the package address,
// `limit` the size limit as size_limit_text writes it, `status` the HTTP status.
struct DownloadWording {
    std::string_view not_https;      // {0} = url
    std::string_view unreachable;    // {0} = url
    std::string_view too_large;      // {0} = limit, {1} = url
    std::string_view bad_status;     // {0} = status, {1} = url
    std::string_view failed;         // {0} = url; empty: the transfer's own description is the message
    std::string_view cancelled;
    std::string_view bad_signature;  // the causes say why
};

// Body progress: `fresh` bytes were just written, `received` in all so far;
// `total` is the length the server announced (0 when it states none).
struct SignedDownloadProgress {
    std::function<void(std::uint64_t fresh, std::uint64_t received, std::uint64_t total)> body;
    // Once the body is complete, before it is verified: its size on disk.
    std::function<void(std::uint64_t size, std::uint64_t total)> complete;
};

// A downloaded package whose signature has verified, in its private folder
// (removed when the value dies).
struct VerifiedPackage {
    PrivateTempDir folder;
    std::filesystem::path file;
};

Result<VerifiedPackage> download_signed(const SignedPackage& package, const DownloadWording& wording,
                                        const SignedDownloadProgress& progress);

}  // namespace tavro
