/*
 * Names, finds and deletes the preview WAV files in the preview_cache folder. A cache path joins
 * the escaped voice id with a 64-bit SipHash of the preview text, printed in hex; OpenSSL's
 * SIPHASH MAC computes that hash. Both deletion functions walk the folder through one shared
 * iteration helper and unlink the entries whose names match. A voice's files are found with the
 * same escaped prefix that named them. Nothing is kept in memory: every call works on the file
 * system directly.
 */
#include "voices/preview_cache.hpp"

#include <unistd.h>

#include <array>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

namespace {

// Deleters for unique_ptr, so the fetched MAC and its context are freed on every early return from
// preview_text_hash.
struct MacDeleter {
    void operator()(EVP_MAC* mac) const noexcept { EVP_MAC_free(mac); }
};
struct MacCtxDeleter {
    void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};

// Takes the oldest queued OpenSSL error and formats it, then clears the queue so a later call does
// not report a stale error; with no queued code the text is just "SipHash <step> failed".
std::unexpected<Error> openssl_failure(std::string_view step) {
    const unsigned long code = ERR_get_error();
    std::array<char, 256> text{};
    if (code != 0) ERR_error_string_n(code, text.data(), text.size());
    ERR_clear_error();
    return fail(fmt::format("SipHash {} failed{}{}", step, code != 0 ? ": " : "", text.data()));
}

// Calls `act` for every readable entry of the cache folder with the entry's
// name as text (invalid UTF-8 replaced).
void for_each_cache_entry(const fs::path& output_dir,
                          const std::function<void(const fs::path&, const std::string&)>& act) {
    std::error_code ec;
    fs::directory_iterator it(preview_cache_dir(output_dir), ec);
    if (ec) return;
    // increment(ec) is used instead of ++ so an error while reading the folder ends the walk
    // instead of throwing.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path path = it->path();
        act(path, path_display(path.filename()));
    }
}

// Unlink semantics on purpose: std::filesystem::remove would also remove an
// empty folder whose name happens to match.
void unlink_file(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace

Result<std::uint64_t> preview_text_hash(std::string_view text) {
    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
    if (!mac) return openssl_failure("fetch");
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return openssl_failure("context");

    // The size goes first: it decides how the key initialises the state.
    std::size_t size = 8;
    // One compression round and three finalization rounds select SipHash-1-3 instead of OpenSSL's
    // default of 2 and 4.
    unsigned int c_rounds = 1;
    unsigned int d_rounds = 3;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    const unsigned char key[16] = {};
    // Fed after the text, so the digest covers the text plus this one extra byte.
    const unsigned char terminator = 0xFF;
    std::array<unsigned char, 8> out{};
    std::size_t out_len = 0;
    if (EVP_MAC_init(ctx.get(), key, sizeof key, params) != 1) return openssl_failure("init");
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_update(ctx.get(), &terminator, 1) != 1) {
        return openssl_failure("update");
    }
    // A digest of any other length counts as a failure, so the loop below always reads exactly
    // eight bytes.
    if (EVP_MAC_final(ctx.get(), out.data(), &out_len, out.size()) != 1 || out_len != out.size()) {
        return openssl_failure("final");
    }
    // The digest bytes are the 64-bit value in little-endian order.
    std::uint64_t value = 0;
    // Walks from the last byte down to the first, so out[0] ends up in the lowest byte: bytes 01
    // 00 00 00 00 00 00 00 give 1.
    for (std::size_t i = out.size(); i-- > 0;) value = (value << 8) | out[i];
    return value;
}

std::string preview_cache_id_part(std::string_view voice_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(voice_id.size());
    for (const char ch : voice_id) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes at or above 0x80 pass unchanged, so UTF-8 ids keep their spelling. "a/b" becomes
        // "a%2Fb"; because "%" is escaped too, a literal "a%2Fb" becomes "a%252Fb" and the two ids
        // never share a name.
        if (c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

fs::path preview_cache_dir(const fs::path& output_dir) { return output_dir / "preview_cache"; }

Result<fs::path> preview_cache_path(const fs::path& output_dir, std::string_view voice_id, std::string_view text) {
    auto hash = preview_text_hash(text);
    if (!hash) return std::unexpected(std::move(hash.error()));
    const fs::path dir = preview_cache_dir(output_dir);
    // {:x} prints lower-case hex without padding, so a hash of 0xab gives "<id part>_ab.wav".
    const fs::path path = dir / fmt::format("{}_{:x}.wav", preview_cache_id_part(voice_id), *hash);
    // The name always ends in "_<hex>.wav" and holds no "/", so it cannot be
    // "." or ".."; this check keeps that promise visible.
    if (path.parent_path() != dir) return fail("试听缓存路径无效：" + path_display(path));
    return path;
}

void remove_voice_previews(const fs::path& output_dir, std::string_view voice_id) {
    // The "_" closes the id part, so files named "ab_…" are not taken for the id "a".
    const std::string prefix = preview_cache_id_part(voice_id) + "_";
    for_each_cache_entry(output_dir, [&](const fs::path& path, const std::string& name) {
        if (name.starts_with(prefix) && name.ends_with(".wav")) unlink_file(path);
    });
}

std::size_t clear_preview_cache(const fs::path& output_dir) {
    std::size_t matched = 0;
    for_each_cache_entry(output_dir, [&](const fs::path& path, const std::string& name) {
        // matched is counted before the unlink, so the answer includes entries whose removal
        // failed.
        if (count_chars(name) < 4 || !name.ends_with(".wav")) return;
        ++matched;
        unlink_file(path);
    });
    return matched;
}

}  // namespace tavro
