/*
 * Parses minisign public keys and .minisig texts and verifies them with libsodium's Ed25519. Both
 * public entry points first go through checked_signature. It parses the key and the signature,
 * requires their key ids to match, and verifies the global signature over the signature bytes
 * followed by the trusted comment. verify_minisign_file then streams the file, either into a
 * BLAKE2b-512 hash for the prehashed "ED" form or into one buffer for the legacy "Ed" form, and
 * verifies the file signature against that. sodium_init runs on every check, before any other
 * libsodium call.
 */
#include "updates/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace tavro {
namespace {

// The signature parser demands these exact prefixes, space included; the key parser skips any line
// that starts with "untrusted comment:", with or without the space.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Only spaces and tabs are stripped; a trailing CR is already removed by split_lines.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Splits on LF and drops one CR at the end of each line, so CRLF text parses like LF text. A final
// newline adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a", "", "b".
// The views point into `text`, which must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Decodes standard base64 into exactly `out.size()` bytes.
template <std::size_t N>
bool decode_exact(std::string_view b64, std::array<unsigned char, N>& out) {
    // `length` and `end` let the caller reject a short decode and also trailing characters that
    // libsodium stopped before.
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Both checks matter. A 56-character line decodes to 42 bytes, but valid base64 followed by
    // extra text leaves `end` short of the string's end and is refused.
    return length == N && end == b64.data() + b64.size();
}

// Feeds the file to `sink` in chunks; returns the OS error text on failure.
template <class Sink>
Status read_file_chunks(const std::filesystem::path& file, Sink&& sink) {
    // O_CLOEXEC keeps the descriptor out of child processes; UniqueFd closes it on every return
    // path.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    std::vector<unsigned char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A read interrupted by a signal is retried instead of being reported.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // End of file is success; an empty file never calls `sink`.
        if (n == 0) return {};
        // Each chunk holds at most 64 KiB and the buffer is reused, so `sink` must consume or copy
        // the bytes before it returns.
        sink(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

// The key is the one non-blank line that is not an untrusted comment; a second such line fails, so
// nothing else may follow the key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::optional<std::string_view> key_line;
    for (auto line : split_lines(text)) {
        line = trim_ascii(line);
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        if (key_line) return fail("minisign public key: more than one key line");
        key_line = line;
    }
    if (!key_line) return fail("minisign public key: no key");
    // Decoded layout: 2 algorithm bytes, an 8-byte key id, then the 32-byte Ed25519 key (2 + 8 +
    // 32 = 42).
    std::array<unsigned char, 42> raw{};
    if (!decode_exact(*key_line, raw)) return fail("minisign public key: not a base64 key");
    // A key is always "Ed"; only a signature uses "ED" versus "Ed", to say what it signs.
    if (raw[0] != 'E' || raw[1] != 'd') return fail("minisign public key: unsupported algorithm");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw.data() + 2, 8);
    std::memcpy(key.key.data(), raw.data() + 10, 32);
    return key;
}

// Trailing empty lines are dropped first, so a file that ends in newlines still has four lines; a
// blank line elsewhere breaks the count and fails.
Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4) return fail("minisign signature: expected four lines");
    if (!lines[0].starts_with(kUntrustedPrefix)) return fail("minisign signature: no untrusted comment");
    if (!lines[2].starts_with(kTrustedPrefix)) return fail("minisign signature: no trusted comment");

    // Decoded layout: 2 algorithm bytes, an 8-byte key id, then the 64-byte signature (2 + 8 + 64
    // = 74).
    std::array<unsigned char, 74> raw{};
    if (!decode_exact(lines[1], raw)) return fail("minisign signature: malformed signature line");
    MinisignSignature sig;
    // "ED" signs the BLAKE2b-512 digest of the file; "Ed" signs the file bytes themselves.
    if (raw[0] == 'E' && raw[1] == 'D') sig.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd') sig.prehashed = false;
    else return fail("minisign signature: unsupported algorithm");
    std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
    std::memcpy(sig.signature.data(), raw.data() + 10, 64);
    // Everything after the prefix is kept, trailing blanks included, because the global signature
    // covers these bytes exactly.
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    // The global signature line must decode to exactly 64 bytes.
    if (!decode_exact(lines[3], sig.global_signature)) return fail("minisign signature: malformed global signature");
    return sig;
}

namespace {

// Carries both parsed values out of checked_signature, so file verification reuses them instead of
// parsing again.
struct KeyAndSignature {
    MinisignPublicKey key;
    MinisignSignature signature;
};

// Parses both texts and checks the key id and the global signature over the
// trusted comment.
Result<KeyAndSignature> checked_signature(std::string_view signature_text, std::string_view public_key_text) {
    // sodium_init returns 1 when libsodium is already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return fail("libsodium could not be initialised");
    auto key = parse_minisign_public_key(public_key_text);
    if (!key) return std::unexpected(key.error());
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    // Compared before any cryptography, so a signature made with another key fails with this plain
    // message.
    if (sig->key_id != key->key_id) return fail("minisign: signed with a different key");
    // The global message is the 64 signature bytes followed directly by the trusted comment text,
    // with no separator.
    std::vector<unsigned char> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(), key->key.data()) != 0)
        return fail("minisign: trusted comment signature does not match");
    return KeyAndSignature{*key, std::move(*sig)};
}

}  // namespace

// Touches no file: it proves only that the key signed this trusted comment, which is enough to
// reject a package before downloading it.
Result<std::string> verified_trusted_comment(std::string_view signature_text, std::string_view public_key_text) {
    auto checked = checked_signature(signature_text, public_key_text);
    if (!checked) return std::unexpected(checked.error());
    return std::move(checked->signature.trusted_comment);
}

Result<std::string> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_text,
                            std::string_view public_key_text) {
    // The texts are checked before the file is opened, so a bad signature text fails without any
    // file I/O.
    auto checked = checked_signature(signature_text, public_key_text);
    if (!checked) return std::unexpected(checked.error());
    const MinisignPublicKey* key = &checked->key;
    MinisignSignature* sig = &checked->signature;

    bool file_ok = false;
    // The prehashed path keeps memory constant; only the hash state accumulates.
    if (sig->prehashed) {
        crypto_generichash_state state;
        // Unkeyed, with a 64-byte output (crypto_generichash_BYTES_MAX), matching the BLAKE2b-512
        // digest that "ED" signs.
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        auto read = read_file_chunks(
            file, [&](const unsigned char* data, std::size_t n) { crypto_generichash_update(&state, data, n); });
        // A failure to open or read reports the OS error, not a signature mismatch.
        if (!read) return std::unexpected(read.error());
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        file_ok = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(),
                                              key->key.data()) == 0;
    } else {
        // The legacy form signs the message itself, so it has to be whole.
        std::vector<unsigned char> message;
        // The chunks are appended in order, so `message` ends as the exact file contents.
        auto read = read_file_chunks(
            file, [&](const unsigned char* data, std::size_t n) { message.insert(message.end(), data, data + n); });
        if (!read) return std::unexpected(read.error());
        file_ok = crypto_sign_verify_detached(sig->signature.data(), message.data(), message.size(),
                                              key->key.data()) == 0;
    }
    if (!file_ok) return fail("minisign: signature does not match the file");
    // The trusted comment is handed out only after both the global signature and the file
    // signature have verified.
    return std::move(sig->trusted_comment);
}

}  // namespace tavro
