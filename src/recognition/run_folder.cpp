#include "recognition/run_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<RunFolder> RunFolder::create(std::string_view prefix, const fs::path& parent) {
    std::error_code ec;
    const fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) return fail(os_error_text(ec));
    std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) return fail(os_error_text(errno));
    return RunFolder(fs::path(templ));
}

RunFolder::~RunFolder() {
    if (path_.empty()) return;
    // remove_all does not follow links inside the folder.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace tavro
