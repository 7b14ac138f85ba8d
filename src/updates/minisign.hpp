#pragma once
// minisign signatures (Ed25519 via libsodium): the prehashed "ED" form, whose
// signature covers the BLAKE2b-512 of the file, and the legacy "Ed" form,
// whose signature covers the file itself. A signature is good only when its
// key id is the public key's, the file signature verifies, and the global
// signature over the trusted comment verifies too.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavro {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED" (true) or legacy "Ed"
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// Accepts the base64 line alone (as `minisign -P` takes it) or the whole
// minisign.pub text with its untrusted comment line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a .minisig file: untrusted comment, signature, trusted comment,
// global signature, one per line.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// What can be checked before the file is there: the signature is by this
// key and its trusted comment is signed. Answers the trusted comment, so a
// download can refuse a package signed for another purpose before fetching it.
Result<std::string> verified_trusted_comment(std::string_view signature_text, std::string_view public_key_text);

// Checks `file` against a .minisig text and a public key text; answers the
// trusted comment, which is only trustworthy once this succeeded.
Result<std::string> verify_minisign_file(const std::filesystem::path& file, std::string_view signature_text,
                            std::string_view public_key_text);

}  // namespace tavro
