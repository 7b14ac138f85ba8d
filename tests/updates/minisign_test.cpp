/*
 * Tests minisign signature checking from start to finish. A test signer signs one large file in
 * both the prehashed and the legacy form. A table of cases then pairs a file, a signature text and
 * a public key with the expected outcome, plus a fragment that any error message must contain. A
 * second test checks that the parser reads the prehashed flag and the trusted comment, and that
 * the signature's key id matches the one parsed from the public key.
 */
#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "updates/ffmpeg_test_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Replaces one base64 character of line `line` (0-based) by another.
std::string flip_char(std::string text, int line, std::size_t column) {
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
    char& c = text[at + column];
    // Swapping one valid base64 letter for another keeps the text decodable, so the damage shows
    // up as a failed check and not as a parse error.
    c = c == 'A' ? 'B' : 'A';
    return text;
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryTampering) {
    test::TempDir tmp;
    test::TestSigner signer;
    test::TestSigner stranger;
    const fs::path file = tmp / "package.bin";
    test::write_file(file, std::string(300000, 'x') + "payload");
    const std::string prehashed = signer.sign(file);
    const std::string legacy = signer.sign(file, /*legacy=*/true);
    // The two forms must differ; otherwise the legacy cases would only repeat the prehashed ones.
    ASSERT_NE(prehashed, legacy);

    const fs::path other = tmp / "other.bin";
    // Same length as the signed file with only the last byte changed, so only the content hash can
    // tell the two apart.
    test::write_file(other, std::string(300000, 'x') + "payloae");

    struct Case {
        std::string name;
        fs::path file;
        std::string sig;
        std::string key;
        bool ok;
        std::string error_part;
    };
    std::string crlf;
    // Puts a CR before every LF, to show that verification accepts Windows line ends.
    for (char ch : prehashed) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }

    std::string changed_comment = prehashed;
    changed_comment.replace(changed_comment.find("tavro test"), 10, "tavro TEST");

    const std::vector<Case> cases = {
        {"prehashed", file, prehashed, signer.public_key(), true, ""},
        {"legacy", file, legacy, signer.public_key(), true, ""},
        {"whole .pub file as the key", file, prehashed, signer.public_key_file(), true, ""},
        {"CRLF line ends", file, crlf, signer.public_key(), true, ""},
        {"another file", other, prehashed, signer.public_key(), false, "does not match the file"},
        {"legacy, another file", other, legacy, signer.public_key(), false, "does not match the file"},
        {"another key", file, prehashed, stranger.public_key(), false, "different key"},
        {"changed trusted comment", file, changed_comment, signer.public_key(), false, "trusted comment"},
        {"damaged signature bytes", file, flip_char(prehashed, 1, 40), signer.public_key(), false, "does not match"},
        {"damaged global signature", file, flip_char(prehashed, 3, 10), signer.public_key(), false, "trusted comment"},
        {"empty signature", file, "", signer.public_key(), false, "four lines"},
        {"empty key", file, prehashed, "", false, "no key"},
        {"not base64", file, prehashed, "RW!!", false, "base64"},
        {"missing file", tmp / "absent", prehashed, signer.public_key(), false, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = verify_minisign_file(c.file, c.sig, c.key);
        // The message is printed only when the result is an error, so a wrong outcome shows its
        // reason.
        EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message());
        // The fragment is checked only when a failure was both expected and received; a wrong
        // outcome is already reported above.
        if (!c.ok && !result) {
            EXPECT_NE(result.error().message().find(c.error_part), std::string::npos) << result.error().message();
        }
    }
}

TEST(Minisign, ParsesTheFourLines) {
    test::TempDir tmp;
    test::TestSigner signer;
    test::write_file(tmp / "f", "abc");
    // false asks for the prehashed form and the third argument sets the trusted comment; the
    // checks below read both back.
    const auto sig = parse_minisign_signature(signer.sign(tmp / "f", false, "timestamp:1 file:f"));
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:f");
    const auto key = parse_minisign_public_key(signer.public_key());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->key_id, sig->key_id);
}

}  // namespace
}  // namespace tavro
