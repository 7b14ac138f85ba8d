/*
 * Provides the libarchive helpers shared by the package installers: a per-thread UTF-8 locale
 * guard, error and name lookups on a reader, a plain-file test, and write_entry_file.
 * write_entry_file streams the reader's current entry into a temporary file beside its destination
 * and renames it into place. The caller must first position the reader on an entry with
 * archive_read_next_header, because archive_read_data reads whichever entry is current.
 */
#include "updates/archive_files.hpp"

#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/text.hpp"
#include "core/unique_fd.hpp"

namespace tavro {
namespace {

constexpr std::size_t kCopyBuffer = 8 * 1024;

// Loops because write may store fewer bytes than asked. A call interrupted by a signal is retried,
// and any other error returns false with errno left for the caller to report.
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

}  // namespace

// When newlocale fails, utf8_ stays null, the thread's locale is left as it was, and the
// destructor does nothing.
Utf8LocaleScope::Utf8LocaleScope() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr))) {
    if (utf8_ != locale_t(nullptr)) previous_ = uselocale(utf8_);
}

Utf8LocaleScope::~Utf8LocaleScope() {
    if (utf8_ != locale_t(nullptr)) {
        uselocale(previous_);
        freelocale(utf8_);
    }
}

// Prefers the reader's own message. With none, it falls back to the text for its errno, and with
// neither to a generic text.
std::string archive_reader_error(archive* a) {
    const char* text = archive_error_string(a);
    if (text != nullptr && *text != '\0') return text;
    const int err = archive_errno(a);
    return err > 0 ? os_error_text(err) : std::string("archive read error");
}

const char* archive_entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : archive_entry_pathname(entry);
}

bool is_plain_file_entry(archive_entry* entry) {
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
           archive_entry_symlink(entry) == nullptr;
}

std::expected<void, EntryWriteFailure> write_entry_file(archive* a, const std::filesystem::path& final_path,
                                                         mode_t mode) {
    // The temporary file sits in the destination's own folder so the final rename stays within one
    // file system; mkostemp replaces the six X characters in place.
    std::string temp_name = (final_path.parent_path() / ".tavro-part-XXXXXX").string();
    UniqueFd fd(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(EntryWriteFailure{EntryWriteStage::Create, os_error_text(errno)});
    auto discard = [&](EntryWriteStage stage, std::string detail) {
        fd.reset();
        ::unlink(temp_name.c_str());
        return std::unexpected(EntryWriteFailure{stage, std::move(detail)});
    };

    std::array<char, kCopyBuffer> buffer{};
    while (true) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
        // ARCHIVE_WARN is negative too: that is how a CRC mismatch shows.
        if (n < 0) return discard(EntryWriteStage::Read, archive_reader_error(a));
        if (n == 0) break;
        if (!write_all(fd.get(), buffer.data(), static_cast<std::size_t>(n)))
            return discard(EntryWriteStage::Write, os_error_text(errno));
    }
    // Mode, flush and close all finish before the rename, so the final name only ever appears with
    // complete, synced content and its permissions.
    if (::fchmod(fd.get(), mode) != 0) return discard(EntryWriteStage::Write, os_error_text(errno));
    if (::fsync(fd.get()) != 0) return discard(EntryWriteStage::Write, os_error_text(errno));
    if (!fd.close_checked()) return discard(EntryWriteStage::Write, os_error_text(errno));
    if (::rename(temp_name.c_str(), final_path.c_str()) != 0) {
        // errno is saved first because the unlink below may overwrite it.
        const int err = errno;
        ::unlink(temp_name.c_str());
        return std::unexpected(EntryWriteFailure{EntryWriteStage::Create, os_error_text(err)});
    }
    return {};
}

}  // namespace tavro
