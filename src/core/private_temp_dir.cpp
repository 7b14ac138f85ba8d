#include "core/private_temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

#include "core/text.hpp"

namespace tavro {

namespace fs = std::filesystem;

Result<PrivateTempDir> PrivateTempDir::create(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    fs::path base = parent.empty() ? fs::temp_directory_path(ec) : parent;
    if (ec) return fail("创建临时文件失败", Error(os_error_text(ec)));
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail("创建临时文件失败", Error(os_error_text(errno)));
    return PrivateTempDir(fs::path(pattern));
}

void PrivateTempDir::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows links out of the folder
    path_.clear();
}

}  // namespace tavro
