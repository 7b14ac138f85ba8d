#include "core/ffmpeg_unpack.hpp"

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

#include "core/text.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 8 * 1024;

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
    return "";
}

std::string open_failed_text(PackageKind kind) {
    return std::string("组件包（") + kind_label(kind) + "）打开失败，下载可能不完整";
}

std::string unpack_failed_text(PackageKind kind) { return std::string("组件包（") + kind_label(kind) + "）解压失败"; }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports whether the kernel accepted the last writes.
    bool close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// libarchive converts entry names to the thread's locale charset; under the
// "C" locale a UTF-8 name fails that conversion with ARCHIVE_WARN. A UTF-8
// locale for this thread only keeps the process-wide locale untouched.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) {
        if (utf8_ != locale_t(nullptr)) previous_ = uselocale(utf8_);
    }
    ~Utf8LocaleScope() {
        if (utf8_ != locale_t(nullptr)) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = locale_t(nullptr);
};

std::string reader_error(archive* a) {
    const char* text = archive_error_string(a);
    if (text != nullptr && *text != '\0') return text;
    const int err = archive_errno(a);
    return err > 0 ? os_error_text(err) : std::string("archive read error");
}

// Reads exactly the first six bytes; a shorter file is a read error.
Result<std::array<unsigned char, 6>> read_signature(const fs::path& package) {
    Fd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(os_error_text(errno));
    std::array<unsigned char, 6> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (n == 0) return fail("failed to fill whole buffer");
        got += static_cast<std::size_t>(n);
    }
    return head;
}

// How one taken entry failed; the branch turns it into its own message.
enum class WriteStage { Create, Read, Write };
struct WriteFailure {
    WriteStage stage;
    std::string detail;
};

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the current entry's data into a fresh temporary file in `target`
// (O_EXCL: never follows a link planted there) and renames it over the final
// name. Renaming also replaces a running program, which writing into it
// would not (ETXTBSY).
std::expected<void, WriteFailure> write_entry(archive* a, const fs::path& target, const std::string& base,
                                              bool executable) {
    std::string temp_name = (target / ".tavro-part-XXXXXX").string();
    Fd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(WriteFailure{WriteStage::Create, os_error_text(errno)});
    auto discard = [&](WriteStage stage, std::string detail) {
        fd.reset();
        ::unlink(temp_name.c_str());
        return std::unexpected(WriteFailure{stage, std::move(detail)});
    };

    std::array<char, kCopyBuffer> buffer{};
    while (true) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        // ARCHIVE_WARN is negative too: that is how a CRC mismatch shows.
        if (n < 0) return discard(WriteStage::Read, reader_error(a));
        if (n == 0) break;
        if (!write_all(fd.get(), buffer.data(), static_cast<std::size_t>(n)))
            return discard(WriteStage::Write, os_error_text(errno));
    }
    if (::fchmod(fd.get(), executable ? 0755 : 0644) != 0) return discard(WriteStage::Write, os_error_text(errno));
    if (::fsync(fd.get()) != 0) return discard(WriteStage::Write, os_error_text(errno));
    if (!fd.close_checked()) return discard(WriteStage::Write, os_error_text(errno));
    const std::string final_name = (target / base).string();
    if (::rename(temp_name.c_str(), final_name.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_name.c_str());
        return std::unexpected(WriteFailure{WriteStage::Create, os_error_text(err)});
    }
    return {};
}

const char* entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : archive_entry_pathname(entry);
}

bool is_plain_file(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
           archive_entry_symlink(entry) == nullptr;
}

// Zip: entries in central-directory order; an entry the reader cannot open
// (encrypted, damaged header) fails the unpack even when it would be skipped.
Status unpack_zip(const fs::path& package, const fs::path& target) {
    const int raw_fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw_fd < 0) return fail(os_error_text(errno));
    Fd fd(raw_fd);
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), fd.get(), kCopyBuffer) != ARCHIVE_OK)
        return fail(open_failed_text(PackageKind::Zip), Error(reader_error(a.get())));

    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < 0) return fail(reader_error(a.get()));
        if (archive_entry_is_encrypted(entry)) {
            // libarchive reports encryption only once the data is read;
            // reading gives the reader's own text for it
            std::array<char, 1> probe{};
            if (archive_read_data(a.get(), probe.data(), probe.size()) < 0) return fail(reader_error(a.get()));
            return fail("Encrypted entry is not supported");
        }
        std::optional<std::string> base;
        if (is_plain_file(entry)) base = is_ffmpeg_package_entry(entry_name(entry));
        if (!base) {
            if (archive_read_data_skip(a.get()) < 0) return fail(reader_error(a.get()));
            continue;
        }
        auto written = write_entry(a.get(), target, *base, ascii_lower(*base) == "ffmpeg");
        if (!written) {
            if (written.error().stage == WriteStage::Create)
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
    Fd fd(raw_fd);
    ArchivePtr a(archive_read_new());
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
        case PackageKind::Zip: break;
    }
    if (archive_read_open_fd(a.get(), fd.get(), kCopyBuffer) != ARCHIVE_OK)
        return fail(open_failed_text(kind), Error(reader_error(a.get())));

    bool first = true;
    while (true) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) return {};
        if (r < 0) return fail(first ? open_failed_text(kind) : unpack_failed_text(kind), Error(reader_error(a.get())));
        first = false;
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        std::optional<std::string> base;
        if (is_plain_file(entry)) base = is_ffmpeg_package_entry(entry_name(entry));
        if (!base) {
            if (archive_read_data_skip(a.get()) < 0)
                return fail(unpack_failed_text(kind), Error(reader_error(a.get())));
            continue;
        }
        auto written = write_entry(a.get(), target, *base, ascii_lower(*base) == "ffmpeg");
        if (!written) return fail(unpack_failed_text(kind), Error(written.error().detail));
    }
}

}  // namespace

std::optional<std::string> is_ffmpeg_package_entry(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    const std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    // ASCII lower-casing is enough here: no non-ASCII character lower-cases
    // to exactly one of the ASCII letters these names are made of.
    const std::string lower = ascii_lower(base);
    const bool take = lower == "ffmpeg" || lower == "license.txt" || lower.ends_with(".so") ||
                      lower.find(".so.") != std::string::npos;
    if (!take) return std::nullopt;
    return std::string(base);
}

Status unpack_ffmpeg_package(const fs::path& package, const fs::path& target) {
    auto head = read_signature(package);
    if (!head) return std::unexpected(head.error());

    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail(os_error_text(ec));

    Utf8LocaleScope utf8_names;
    const auto& h = *head;
    if (h == k7zMagic) return unpack_stream(PackageKind::SevenZip, package, target);
    if (h[0] == 'P' && h[1] == 'K') return unpack_zip(package, target);
    if (h == kXzMagic) return unpack_stream(PackageKind::TarXz, package, target);
    if (h[0] == 0x1F && h[1] == 0x8B) return unpack_stream(PackageKind::TarGz, package, target);
    return fail("组件包格式无法识别（仅支持 zip / 7z / tar.xz / tar.gz）");
}

}  // namespace tavro
