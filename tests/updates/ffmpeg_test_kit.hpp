/*
 * Builds fixtures for the FFmpeg unpack tests: TestSigner runs the minisign command line to create
 * a passwordless key pair in its own temporary folder and to sign files with it. write_package
 * turns a list of PackEntry values into a zip, 7z, tar.xz or tar.gz file through libarchive's
 * writer. Entries flagged encrypted are first written plain, then patched on disk by
 * mark_zip_entry_encrypted, so that flag only works for zip output. Failures of either tool
 * surface as std::runtime_error, and libarchive calls report theirs through check.
 */
#pragma once
// Test helpers for the FFmpeg component: a throw-away minisign key made by
// the minisign tool, and packages built with libarchive's writer.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavro::test {

// A minisign key pair made for one test, without a password.
class TestSigner {
public:
    TestSigner() {
        // The -W flag creates a key without a password, so later signing needs no input; a nonzero
        // exit status from the tool aborts construction.
        if (run_quiet({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()}) !=
            0)
            throw std::runtime_error("minisign -G failed (is minisign installed? scripts/install-deps.sh)");
        pub_file_ = read_file(dir_ / "key.pub");
        // minisign.pub holds a comment line followed by the key line, and everything after the
        // first newline is kept; if no newline is found, npos + 1 wraps to 0 and the whole text is
        // kept.
        const auto nl = pub_file_.find('\n');
        public_key_ = pub_file_.substr(nl + 1);
        // Trailing LF and CR are stripped so the key compares equal to the bare base64 line.
        while (!public_key_.empty() && (public_key_.back() == '\n' || public_key_.back() == '\r'))
            public_key_.pop_back();
    }

    // The base64 line, as compiled into the program.
    const std::string& public_key() const { return public_key_; }
    // The whole minisign.pub text.
    const std::string& public_key_file() const { return pub_file_; }

    // The .minisig text for `file`; legacy signs the file itself ("Ed").
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "tavro test") const {
        // Every call writes the same out.minisig path, so each signature overwrites the previous
        // one and is read back before returning.
        const auto sig = dir_ / "out.minisig";
        std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                      "-x", sig.string(), "-t", trusted_comment};
        if (legacy) argv.push_back("-l");
        if (run_quiet(argv) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(sig);
    }

private:
    // Holds key.pub, key.sec and out.minisig for the whole life of the signer.
    TempDir dir_;
    std::string pub_file_;
    std::string public_key_;
};

// Each value picks a container and, for zip and tar, a compression; encryption is chosen
// separately through write_package's last argument.
enum class PackFormat { ZipStored, ZipDeflated, SevenZip, TarXz, TarGz };

// Describes one archive member: data is written only for File entries, and link is used only by
// Symlink and Hardlink entries.
struct PackEntry {
    enum Type { File, Folder, Symlink, Hardlink };
    PackEntry(std::string name_, std::string data_, Type type_ = File, bool encrypted_ = false,
              std::string link_ = {})
        : name(std::move(name_)), data(std::move(data_)), type(type_), encrypted(encrypted_), link(std::move(link_)) {}

    std::string name;
    std::string data;
    Type type;
    bool encrypted;    // zip only: marks the entry as encrypted (see mark_zip_entry_encrypted)
    std::string link;  // target of a symlink or hardlink
};

// Any code below ARCHIVE_OK, warnings included, becomes an exception carrying libarchive's last
// message, or a fallback text when there is none.
inline void check(archive* a, int rc, const char* what) {
    if (rc < ARCHIVE_OK)
        throw std::runtime_error(std::string(what) + ": " +
                                 (archive_error_string(a) ? archive_error_string(a) : "libarchive error"));
}

// Sets the "encrypted" bit of one stored zip entry in its local and central
// headers. libarchive can only encrypt every entry of an archive, so this is
// how one encrypted entry among plain ones is made.
inline void mark_zip_entry_encrypted(std::string& zip, const std::string& name) {
    // Walks each occurrence of a header signature; name_at is the length of the fixed header part
    // before the file name, and flags_at the offset of the general-purpose flags, whose lowest bit
    // marks encryption.
    auto mark = [&](std::string_view signature, std::size_t name_at, std::size_t flags_at) {
        for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 1)) {
            // Only the first header whose name starts with these bytes is patched, and the search
            // stops there.
            if (zip.compare(at + name_at, name.size(), name) == 0) {
                zip[at + flags_at] = static_cast<char>(zip[at + flags_at] | 0x01);
                return;
            }
        }
        // Throws if the name is found in neither kind of header, so a misspelled entry fails the
        // test setup instead of passing silently.
        throw std::runtime_error("zip entry not found: " + name);
    };
    // Local headers have a 30-byte fixed part with flags at offset 6, and central-directory
    // headers a 46-byte part with flags at 8; both are patched so the two copies agree.
    mark(std::string_view("PK\x03\x04", 4), 30, 6);
    mark(std::string_view("PK\x01\x02", 4), 46, 8);
}

// Lets unique_ptr release the writer with archive_write_free on every exit, including when check
// throws.
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

inline void write_package(const std::filesystem::path& path, PackFormat format, const std::vector<PackEntry>& entries,
                          const char* all_encrypted_with = nullptr) {
    // the writers convert names through the thread's locale charset
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    // uselocale switches only this thread; Restore puts back the previous locale and frees the new
    // one when the function returns or throws.
    locale_t previous = uselocale(utf8);
    struct Restore {
        locale_t utf8, previous;
        ~Restore() {
            uselocale(previous);
            freelocale(utf8);
        }
    } restore{utf8, previous};
    std::unique_ptr<archive, ArchiveWriteFree> owner(archive_write_new());
    archive* a = owner.get();
    switch (format) {
        case PackFormat::ZipStored:
            check(a, archive_write_set_format_zip(a), "zip");
            // Options addressed to the zip module take effect only after the zip format is set,
            // hence this order.
            check(a, archive_write_set_options(a, "zip:compression=store"), "store");
            break;
        case PackFormat::ZipDeflated:
            check(a, archive_write_set_format_zip(a), "zip");
            check(a, archive_write_set_options(a, "zip:compression=deflate"), "deflate");
            break;
        case PackFormat::SevenZip: check(a, archive_write_set_format_7zip(a), "7z"); break;
        case PackFormat::TarXz:
            check(a, archive_write_set_format_pax_restricted(a), "tar");
            check(a, archive_write_add_filter_xz(a), "xz");
            break;
        case PackFormat::TarGz:
            check(a, archive_write_set_format_pax_restricted(a), "tar");
            check(a, archive_write_add_filter_gzip(a), "gzip");
            break;
    }
    // A passphrase encrypts every entry the writer produces; single encrypted entries use the
    // patching below instead.
    if (all_encrypted_with != nullptr) {
        check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"), "encryption");
        check(a, archive_write_set_passphrase(a, all_encrypted_with), "passphrase");
    }
    check(a, archive_write_open_filename(a, path.c_str()), "open");
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.c_str());
        // A fixed modification time, so the headers do not depend on when the test runs.
        archive_entry_set_mtime(entry, 1700000000, 0);
        switch (e.type) {
            case PackEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                // The size goes into the header before any data, so the writer knows how many
                // bytes follow; a hardlink carries none and gets 0.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
                break;
            case PackEntry::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                archive_entry_set_perm(entry, 0755);
                break;
            case PackEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_perm(entry, 0777);
                archive_entry_set_symlink(entry, e.link.c_str());
                break;
            case PackEntry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0644);
                archive_entry_set_hardlink(entry, e.link.c_str());
                archive_entry_set_size(entry, 0);
                break;
        }
        check(a, archive_write_header(a, entry), "header");
        // Empty files skip the data call; a negative return from archive_write_data is turned into
        // a thrown error carrying the writer's message.
        if (e.type == PackEntry::File && !e.data.empty())
            if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL, "data");
        archive_entry_free(entry);
    }
    // Closing writes the trailer or central directory, and freeing the writer ensures the file is
    // complete before it is reread below.
    check(a, archive_write_close(a), "close");
    owner.reset();

    // The file is read once at the first encrypted entry, each flagged name is marked in the same
    // buffer, and the file is rewritten only if something was marked.
    bool marked = false;
    std::string bytes;
    for (const auto& e : entries) {
        if (!e.encrypted) continue;
        if (!marked) bytes = read_file(path);
        mark_zip_entry_encrypted(bytes, e.name);
        marked = true;
    }
    if (marked) write_file(path, bytes);
}

}  // namespace tavro::test
