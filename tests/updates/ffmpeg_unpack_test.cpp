/*
 * Tests unpack_ffmpeg_package and is_ffmpeg_package_entry using packages built with the test kit.
 * The table test writes each package into a fresh temporary folder, unpacks it into app/ffmpeg/bin
 * and checks both the returned error text and the exact resulting folder, with long contents
 * replaced by size and hash. Helpers damage packages by flipping one byte after a marker or
 * cutting them to a percentage of their size. Further tests cover damaged 7z data, a reinstall
 * over a running program and a planted symlink, a destination blocked by a folder, and the name
 * filter alone.
 */
#include "updates/ffmpeg_unpack.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "updates/ffmpeg_test_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::PackEntry;
using test::PackFormat;

// Long enough that cuts and flipped bytes fall inside it; the prefix is the marker flip_byte_after
// searches for.
const std::string kProgram = "FFMPEG-PROGRAM-" + std::string(20000, 'p');
const std::string kLib = "shared object bytes";

// A realistic Linux build layout: the program, libraries, documentation.
std::vector<PackEntry> full_layout() {
    // Of these entries, kFullResult expects ffmpeg, the .so libraries with or without a version
    // suffix, and License.TXT to be extracted under their base names, while ffprobe, LICENSE
    // without .txt and the HTML page are left out; the backslash entry shows that backslashes also
    // count as separators.
    return {
        {"pkg/bin/ffmpeg", kProgram},
        {"pkg/bin/ffprobe", "probe"},
        {"pkg/lib/libx.so.1", kLib},
        {"pkg/lib/libavcodec.so", "codec"},
        {"pkg/LICENSE", "no .txt: skipped"},
        {"pkg/License.TXT", "licence"},
        {"pkg/doc/x.html", "<html>"},
        {"win\\Y.SO", "backslash separated"},
        {"库/libé.so", "non-ASCII name"},
    };
}

// Flat: every taken entry lands directly in the target folder under its last path component.
const std::map<std::string, std::string> kFullResult = {
    {"ffmpeg", kProgram},   {"libx.so.1", kLib},         {"libavcodec.so", "codec"},
    {"License.TXT", "licence"}, {"Y.SO", "backslash separated"}, {"libé.so", "non-ASCII name"},
};

std::string read(const fs::path& p) { return test::read_file(p); }

// Bytes that do not compress, so a cut or a flipped byte lands in real data.
std::string noise(std::size_t size) {
    std::string out;
    // A linear congruential step with a fixed seed; taking the top byte of each state gives bytes
    // that hardly compress, identical on every run.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out += static_cast<char>(x >> 24);
    }
    return out;
}

void flip_byte_after(const fs::path& file, const std::string& marker, std::size_t offset) {
    std::string bytes = read(file);
    const auto at = bytes.find(marker);
    if (at == std::string::npos) throw std::runtime_error("marker not found");
    // Toggles the lowest bit of the byte offset bytes past the marker's start; for example, offset
    // 100 after "FFMPEG-PROGRAM-" (15 bytes) lands in kProgram's run of 'p'.
    bytes[at + offset] ^= 0x01;
    test::write_file(file, bytes);
}

void truncate_to(const fs::path& file, std::size_t keep_fraction_percent) {
    std::string bytes = read(file);
    // Integer math rounds down: a 1000-byte file at 60 keeps its first 600 bytes.
    bytes.resize(bytes.size() * keep_fraction_percent / 100);
    test::write_file(file, bytes);
}

// Long contents shown by size and hash, so a mismatch stays readable.
std::string shown(const std::string& bytes) {
    // Contents of 40 bytes or fewer are shown as they are.
    if (bytes.size() <= 40) return bytes;
    return "<" + std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes)) + ">";
}

std::map<std::string, std::string> folder_contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty map instead of an exception,
    // which the cases without a target rely on.
    for (const auto& e : fs::directory_iterator(folder, ec))
        files[e.path().filename().string()] = e.is_directory() ? "<folder>" : shown(read(e.path()));
    return files;
}

// Passes expected maps through the same shown so they compare directly with folder_contents.
std::map<std::string, std::string> shown(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : files) out[name] = shown(bytes);
    return out;
}

// libarchive's own text for an entry it cannot decrypt (measured)
const std::string kEncrypted = "Passphrase required for this entry";

struct UnpackCase {
    std::string name;
    std::function<void(const fs::path&)> make;   // writes the package
    std::optional<std::string> error;            // nullopt: success
    std::map<std::string, std::string> files;    // the target folder afterwards, exactly
    // False only for inputs that fail before the target folder is made.
    bool target_created = true;
};

TEST(FfmpegUnpack, PackagesTable) {
    const std::string zip_open = "组件包（zip）打开失败，下载可能不完整";
    const std::string sevenz_open = "组件包（7z）打开失败，下载可能不完整";
    const std::string unknown = "组件包格式无法识别（仅支持 zip / 7z / tar.xz / tar.gz）";

    const std::vector<UnpackCase> cases = {
        {"zip stored", [](auto p) { test::write_package(p, PackFormat::ZipStored, full_layout()); }, std::nullopt,
         kFullResult},
        {"zip deflated", [](auto p) { test::write_package(p, PackFormat::ZipDeflated, full_layout()); },
         std::nullopt, kFullResult},
        {"7z with folder entries",
         [](auto p) {
             auto entries = full_layout();
             // Explicit folder entries are added first, yet the result is still the flat
             // kFullResult.
             entries.insert(entries.begin(), {PackEntry{"pkg", "", PackEntry::Folder}, {"pkg/bin", "", PackEntry::Folder}});
             test::write_package(p, PackFormat::SevenZip, entries);
         },
         std::nullopt, kFullResult},
        {"tar.xz: links named ffmpeg are not taken",
         [](auto p) {
             auto entries = full_layout();
             // Links are skipped even when named ffmpeg: neither the symlink to /bin/sh nor the
             // hardlink to ffprobe shows up.
             entries.push_back({"pkg/ffmpeg", "", PackEntry::Symlink, false, "/bin/sh"});
             entries.push_back({"other/ffmpeg", "", PackEntry::Hardlink, false, "pkg/bin/ffprobe"});
             test::write_package(p, PackFormat::TarXz, entries);
         },
         std::nullopt, kFullResult},
        {"tar.gz", [](auto p) { test::write_package(p, PackFormat::TarGz, full_layout()); }, std::nullopt,
         kFullResult},
        {"two equal base names: the later wins",
         [](auto p) {
             // Both entries map to x.so, so the second overwrites the first; the mode check below
             // covers this file.
             test::write_package(p, PackFormat::ZipDeflated, {{"a/x.so", "first"}, {"b/x.so", "second"}});
         },
         std::nullopt, {{"x.so", "second"}}},
        {"no program: success with the libraries",
         [](auto p) { test::write_package(p, PackFormat::SevenZip, {{"bin/ffprobe", "p"}, {"lib/liba.so.2", "a"}}); },
         std::nullopt, {{"liba.so.2", "a"}}},
        {"encrypted entry before the program fails the unpack",
         [](auto p) {
             // The encrypted README comes first, so the unpack stops before reaching the program
             // and the target stays empty.
             test::write_package(p, PackFormat::ZipStored,
                                 {{"README", "secret readme text", PackEntry::File, true}, {"bin/ffmpeg", kProgram}});
         },
         kEncrypted, {}},
        {"encrypted entry after the program: the program stays",
         [](auto p) {
             // Entries finished before the failing one remain in place.
             test::write_package(p, PackFormat::ZipStored,
                                 {{"bin/ffmpeg", kProgram}, {"README", "secret readme text", PackEntry::File, true}});
         },
         kEncrypted, {{"ffmpeg", kProgram}}},
        {"ZipCrypto archive",
         [](auto p) { test::write_package(p, PackFormat::ZipDeflated, {{"bin/ffmpeg", kProgram}}, "pw"); },
         kEncrypted, {}},
        {"truncated zip",
         [](auto p) {
             test::write_package(p, PackFormat::ZipDeflated, full_layout());
             truncate_to(p, 60);
         },
         zip_open, {}},
        {"PK and junk", [](auto p) { test::write_file(p, "PK" + std::string(400, 'j')); }, zip_open, {}},
        {"flipped data byte (CRC) leaves no half-written program",
         [](auto p) {
             // The flip lands inside ffmpeg's stored bytes, so only the CRC check catches it;
             // libok.so, extracted earlier, stays and no partial ffmpeg is left.
             test::write_package(p, PackFormat::ZipStored, {{"lib/libok.so", "ok"}, {"bin/ffmpeg", kProgram}});
             flip_byte_after(p, "FFMPEG-PROGRAM-", 100);
         },
         "ZIP bad CRC", {{"libok.so", "ok"}}},
        {"truncated 7z",
         [](auto p) {
             test::write_package(p, PackFormat::SevenZip, full_layout());
             truncate_to(p, 70);
         },
         sevenz_open, {}},
        {"xz magic and junk", [](auto p) { test::write_file(p, std::string("\xFD" "7zXZ\0", 6) + std::string(300, 'j')); },
         "组件包（tar.xz）打开失败，下载可能不完整", {}},
        {"truncated tar.gz",
         [](auto p) {
             // Noise keeps the gzip stream large, so a 60% cut falls inside ffmpeg's data after
             // liba.so has already been extracted.
             test::write_package(p, PackFormat::TarGz, {{"lib/liba.so", "a"}, {"bin/ffmpeg", noise(300000)}});
             truncate_to(p, 60);
         },
         "组件包（tar.gz）解压失败", {{"liba.so", "a"}}},
        {"HTML page", [](auto p) { test::write_file(p, "<!DOCTYPE html><html>Not Found</html>"); }, unknown, {}},
        {"five bytes", [](auto p) { test::write_file(p, "PK\x03\x04\x00"); }, "failed to fill whole buffer", {},
         false},
        {"empty file", [](auto p) { test::write_file(p, ""); }, "failed to fill whole buffer", {}, false},
        {"no package file", [](auto) {}, "No such file or directory (os error 2)", {}, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path package = tmp / "pack.download";
        const fs::path target = tmp / "app" / "ffmpeg" / "bin";
        // The no-package case writes nothing, so the unpack meets a missing file.
        c.make(package);

        const auto result = unpack_ffmpeg_package(package, target);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            if (c.error->find("CRC") != std::string::npos) {
                // the reader's own text, which names the checksums
                EXPECT_TRUE(result.error().message().starts_with(*c.error)) << result.error().message();
            } else {
                EXPECT_EQ(result.error().message(), *c.error);
            }
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().chain();
        }
        // Failures that happen before extraction, such as an empty or missing file, must not
        // create the target folder.
        EXPECT_EQ(fs::is_directory(target), c.target_created);
        EXPECT_EQ(folder_contents(target), shown(c.files));
        // An extracted program must get mode 0755 and other files 0644; these are checked only in
        // the cases that produce them.
        if (c.files.contains("ffmpeg")) {
            struct stat info {};
            ASSERT_EQ(::stat((target / "ffmpeg").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0755u);
        }
        if (c.files.contains("x.so")) {
            struct stat info {};
            ASSERT_EQ(::stat((target / "x.so").c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
    }
}

TEST(FfmpegUnpack, DamagedSevenZipDataFailsWhileVisiting) {
    test::TempDir tmp;
    const fs::path package = tmp / "pack";
    const fs::path target = tmp / "bin";
    // Noise keeps the packed data larger than the damaged range.
    test::write_package(package, PackFormat::SevenZip, {{"bin/ffmpeg", noise(200000)}});
    // 7z keeps its header at the end; damage the packed data right after the
    // 32-byte signature header
    std::string bytes = read(package);
    ASSERT_GT(bytes.size(), 8192u);
    // Inverting bytes 64 to 4095 spares the signature header and the trailing header, so the
    // archive opens and the failure comes while entries are extracted.
    for (std::size_t i = 64; i < 4096; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    test::write_file(package, bytes);

    const auto result = unpack_ffmpeg_package(package, target);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "组件包（7z）解压失败");
    // Nothing partial is left in the target.
    EXPECT_TRUE(folder_contents(target).empty());
}

// A re-download over an installed component: files are replaced whole, a
// link planted in the folder is replaced rather than followed, a running
// program is replaced (no ETXTBSY), and unrelated files stay.
TEST(FfmpegUnpack, ReplacesInstalledFilesSafely) {
    test::TempDir tmp;
    const fs::path target = tmp / "bin";
    fs::create_directories(target);
    // A real executable is copied into place so it can be started and kept running during the
    // unpack.
    fs::copy_file("/bin/sleep", target / "ffmpeg");
    test::write_file(tmp / "victim", "must stay");
    // A symlink named like a packaged library that points outside the target; writing through it
    // would change victim.
    fs::create_symlink(tmp / "victim", target / "libx.so.1");
    test::write_file(target / "notes.txt", "user file");

    const std::string path = (target / "ffmpeg").string();
    // The argument 30 keeps sleep alive through the unpack; it is killed right afterwards.
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t running = 0;
    ASSERT_EQ(posix_spawn(&running, argv[0], nullptr, nullptr, argv, environ), 0);

    const fs::path package = tmp / "pack";
    test::write_package(package, PackFormat::ZipDeflated, full_layout());
    const auto result = unpack_ffmpeg_package(package, target);
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    ASSERT_TRUE(result.has_value()) << result.error().chain();
    EXPECT_EQ(read(target / "ffmpeg"), kProgram);
    EXPECT_FALSE(fs::is_symlink(target / "libx.so.1"));
    EXPECT_EQ(read(target / "libx.so.1"), kLib);
    EXPECT_EQ(read(tmp / "victim"), "must stay");
    EXPECT_EQ(read(target / "notes.txt"), "user file");

    // A damaged re-download leaves the working program as it was.
    test::write_package(package, PackFormat::ZipStored, {{"bin/ffmpeg", kProgram + "v2"}});
    // Offset 50 lies inside the new program's stored data, so the new version fails its CRC check.
    flip_byte_after(package, "FFMPEG-PROGRAM-", 50);
    ASSERT_FALSE(unpack_ffmpeg_package(package, target).has_value());
    EXPECT_EQ(read(target / "ffmpeg"), kProgram);
    // Temporary .tavro-part files from the failed attempt must not remain.
    for (const auto& e : fs::directory_iterator(target))
        EXPECT_EQ(e.path().filename().string().find(".tavro-part"), std::string::npos);
}

TEST(FfmpegUnpack, DestinationThatCannotBeCreated) {
    // A folder where the program should go: the rename cannot replace it.
    for (auto format : {PackFormat::ZipDeflated, PackFormat::SevenZip}) {
        test::TempDir tmp;
        const fs::path target = tmp / "bin";
        // A nonempty folder sits where the program's file would go.
        fs::create_directories(target / "ffmpeg" / "inside");
        const fs::path package = tmp / "pack";
        test::write_package(package, format, {{"bin/ffmpeg", kProgram}});
        const auto result = unpack_ffmpeg_package(package, target);
        ASSERT_FALSE(result.has_value());
        // 7z reports its generic extraction failure, while zip names the file it could not write.
        EXPECT_EQ(result.error().message(),
                  format == PackFormat::SevenZip ? "组件包（7z）解压失败" : "写入组件失败：ffmpeg");
        // Only the blocking folder remains, with no temporary file left beside it.
        EXPECT_EQ(folder_contents(target).size(), 1u);
    }
}

TEST(FfmpegUnpack, EntrySelection) {
    // Entries are selected by base name after / or \: ffmpeg in any case, names ending in .txt in
    // any case, and names ending in .so or containing .so. followed by a version; .exe, ffprobe,
    // folders, dot names, empty names and names merely ending in so are rejected.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ffmpeg", "ffmpeg"},
        {"a/b/FFMPEG", "FFMPEG"},
        {"bin\\ffmpeg", "ffmpeg"},
        {"x/License.txt", "License.txt"},
        {"lib/libavutil.so.57.28.100", "libavutil.so.57.28.100"},
        {"lib/X.SO", "X.SO"},
        {".so", ".so"},
        {"bin/ffmpeg.exe", std::nullopt},
        {"bin/ffprobe", std::nullopt},
        {"LICENSE", std::nullopt},
        {"lib/", std::nullopt},
        {"..", std::nullopt},
        {"a/.", std::nullopt},
        {"", std::nullopt},
        {"lib/libso", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(is_ffmpeg_package_entry(name), expected) << name;
}

}  // namespace
}  // namespace tavro
