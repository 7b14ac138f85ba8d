#pragma once
// What the two package installers (the FFmpeg component and program
// updates) share when they read archives with libarchive and write entries
// to disk.

#include <archive.h>
#include <locale.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tavro {

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// libarchive converts entry names to the thread's locale charset; under the
// "C" locale a UTF-8 name fails that conversion with ARCHIVE_WARN. A UTF-8
// locale for this thread only keeps the process-wide locale untouched.
class Utf8LocaleScope {
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = locale_t(nullptr);
};

// The reader's own text for its last failure.
std::string archive_reader_error(archive* a);

// The entry's name as UTF-8 when libarchive has it so.
const char* archive_entry_name(struct archive_entry* entry);

// A regular file that is neither a hard nor a symbolic link.
bool is_plain_file_entry(struct archive_entry* entry);

// How writing one entry failed; each installer words it its own way.
enum class EntryWriteStage { Create, Read, Write };
struct EntryWriteFailure {
    EntryWriteStage stage;
    std::string detail;
};

// Copies the current entry's data into a fresh temporary file in the final
// file's folder (O_EXCL: never follows a link planted there), sets `mode`,
// syncs it and renames it over `final_path`. Renaming also replaces a
// running program, which writing into it would not (ETXTBSY), and a failed
// copy never leaves a half-written file under the final name.
std::expected<void, EntryWriteFailure> write_entry_file(archive* a, const std::filesystem::path& final_path,
                                                         mode_t mode);

}  // namespace tavro
