/*
 * Unpacks a downloaded FFmpeg component package into one flat folder. unpack_ffmpeg_package reads
 * the first six bytes, creates the target folder, sets a UTF-8 locale for the thread and picks
 * unpack_zip or unpack_stream by format. Both walk the archive's headers, pass each plain file's
 * name through is_ffmpeg_package_entry, write each kept entry with write_entry_file and skip the
 * rest. The first failing entry stops the unpack, and files already written stay in place.
 */
#include "updates/ffmpeg_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "updates/archive_files.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 8 * 1024;

constexpr std::array<unsigned char, 6> k7zMagic{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::array<unsigned char, 6> kXzMagic{0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};

enum class PackageKind { SevenZip, Zip, TarXz, TarGz };

const char* kind_label(PackageKind kind) {
    switch (kind) {
        case PackageKind::SevenZip: return "7z";
        case PackageKind::Zip: return "zip";
        case PackageKind::TarXz: return "tar.xz";
        case PackageKind::TarGz: return "tar.gz";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string open_failed_text(PackageKind kind) {
    return std::string("组件包（") + kind_label(kind) + "）打开失败，下载可能不完整";
}

std::string unpack_failed_text(PackageKind kind) { return std::string("组件包（") + kind_label(kind) + "）解压失败"; }

// Only the program becomes executable. The comparison ignores case, so an entry spelled FFmpeg
// also gets 0755.
mode_t entry_mode(const std::string& base) { return ascii_lower(base) == "ffmpeg" ? 0755 : 0644; }

// Reads exactly the first six bytes; a shorter file is a read error.
Result<std::array<unsigned char, 6>> read_signature(const fs::path& package) {
    UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    std::array<unsigned char, 6> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        // End of file before six bytes fails here, for example with a 4-byte file, even though zip
        // and gzip detection look at only two bytes.
        if (n == 0) return fail("failed to fill whole buffer");
        got += static_cast<std::size_t>(n);
    }
    return head;
}

// Zip: entries in central-directory order; an entry the reader cannot open
// (encrypted, damaged header) fails the unpack even when it would be skipped.
Status unpack_zip(const fs::path& package, const fs::path& target) {
    const int raw_fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0) return fail(os_error_text(errno));
    // fd is declared before the reader, so the reader is freed before the descriptor it reads is
    // closed.
    UniqueFd fd(raw_fd);
    ArchiveReader a(archive_read_new());
    // The seekable zip reader takes entries from the central directory, which gives the order
    // stated above.
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd.get(), kReadBlock) != ARCHIVE_OK)
        return fail(open_failed_text(PackageKind::Zip), Error(archive_reader_error(a.get())));

    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        // Reaching the end is success even when no entry was taken; the caller's check for the
        // program catches that case.
        if (r == ARCHIVE_EOF) return {};
        if (r < 0) return fail(archive_reader_error(a.get()));
        if (archive_entry_is_encrypted(entry)) {
            // libarchive reports encryption only once the data is read;
            // reading gives the reader's own text for it
            std::array<char, 1> probe{};
            if (archive_read_data(a.get(), probe.data(), probe.size()) < 0) return fail(archive_reader_error(a.get()));
            return fail("Encrypted entry is not supported");
        }
        std::optional<std::string> base;
        // Links and other non-regular entries leave base empty and are skipped like unwanted
        // names.
        if (is_plain_file_entry(entry)) base = is_ffmpeg_package_entry(archive_entry_name(entry));
        if (!base) {
            // Skipping consumes the entry's data so that the next header can be read.
            if (archive_read_data_skip(a.get()) < 0) return fail(archive_reader_error(a.get()));
            continue;
        }
        auto written = write_entry_file(a.get(), target / *base, entry_mode(*base));
        if (!written) {
            // Only failures to create or rename the file get the prefix that names the file; read
            // and write failures pass on their detail alone.
            if (written.error().stage == EntryWriteStage::Create)
                return fail("写入组件失败：" + *base, Error(written.error().detail));
            return fail(written.error().detail);
        }
    }
}

// 7z and tar: an open failure or a failure at the first header (how a
// truncated archive shows) is "打开失败"; anything later is "解压失败".
Status unpack_stream(PackageKind kind, const fs::path& package, const fs::path& target) {
    const int raw_fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0) return fail(open_failed_text(kind), Error(os_error_text(errno)));
    UniqueFd fd(raw_fd);
    ArchiveReader a(archive_read_new());
    switch (kind) {
        case PackageKind::SevenZip: archive_read_support_format_7zip(a.get()); break;
        case PackageKind::TarXz:
            archive_read_support_filter_xz(a.get());
            archive_read_support_format_tar(a.get());
            break;
        case PackageKind::TarGz:
            archive_read_support_filter_gzip(a.get());
            archive_read_support_format_tar(a.get());
            break;
        // Zip packages go to unpack_zip, so no format is registered here for them.
        case PackageKind::Zip: break;
    }
    if (archive_read_open_fd(a.get(), fd.get(), kReadBlock) != ARCHIVE_OK)
        return fail(open_failed_text(kind), Error(archive_reader_error(a.get())));

    // Records whether any header has been read yet, which chooses between the two failure texts.
    bool first = true;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < 0) return fail(first ? open_failed_text(kind) : unpack_failed_text(kind), Error(archive_reader_error(a.get())));
        first = false;
        // Directory entries carry no data to skip, and the flat layout needs no folders.
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        std::optional<std::string> base;
        if (is_plain_file_entry(entry)) base = is_ffmpeg_package_entry(archive_entry_name(entry));
        if (!base) {
            if (archive_read_data_skip(a.get()) < 0)
                return fail(unpack_failed_text(kind), Error(archive_reader_error(a.get())));
            continue;
        }
        auto written = write_entry_file(a.get(), target / *base, entry_mode(*base));
        // Every entry failure, whatever its stage, gets the unpack failure text with the detail as
        // its cause.
        if (!written) return fail(unpack_failed_text(kind), Error(written.error().detail));
    }
}

}  // namespace

std::optional<std::string> is_ffmpeg_package_entry(std::string_view name) {
    // Cutting at either separator reduces a name to its last part; for example pkg/bin/FFmpeg
    // gives the base FFmpeg, which is taken because its lower-case form is ffmpeg.
    const auto cut = name.find_last_of("/\\");
    const std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // Rejecting empty, . and .. keeps target / base pointing at a file inside target. A name
    // ending in a separator gives an empty base.
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    // ASCII lower-casing is enough here: no non-ASCII character lower-cases
    // to exactly one of the ASCII letters these names are made of.
    const std::string lower = ascii_lower(base);
    // A versioned library such as libx.so.1 is taken by the .so. test, and libx.so by the suffix
    // test.
    const bool take = lower == "ffmpeg" || lower == "license.txt" || lower.ends_with(".so") ||
                      lower.find(".so.") != std::string::npos;
    if (!take) return std::nullopt;
    return std::string(base);
}

Status unpack_ffmpeg_package(const fs::path& package, const fs::path& target) {
    // The six bytes are read before the folder is created, so an unreadable or too-short file
    // leaves no new folder behind.
    auto head = read_signature(package);
    if (!head) return std::unexpected(head.error());

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(os_error_text(ec));

    // The scope lasts until the chosen unpack returns, so every header read sees UTF-8 names.
    Utf8LocaleScope utf8_names;
    const auto& h = *head;
    if (h == k7zMagic) return unpack_stream(PackageKind::SevenZip, package, target);
    // Zip is recognised by its first two bytes alone, and this is checked before the six-byte xz
    // comparison.
    if (h[0] == 'P' && h[1] == 'K') return unpack_zip(package, target);
    if (h == kXzMagic) return unpack_stream(PackageKind::TarXz, package, target);
    if (h[0] == 0x1F && h[1] == 0x8B) return unpack_stream(PackageKind::TarGz, package, target);
    return fail("组件包格式无法识别（仅支持 zip / 7z / tar.xz / tar.gz）");
}

}  // namespace tavro
