/*
 * Chooses GPU rendering only when the environment does not force software GL and some DRM render
 * node in the given folder can be opened.
 */
#include "shell/render_mode.hpp"

#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace tavro {

bool gpu_rendering_available(const std::filesystem::path& dri_dir) {
    // Any value other than "0" or "false" forces software, before the folder is read.
    if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE"); forced && std::string_view(forced) != "0" &&
                                                                  std::string_view(forced) != "false")
        return false;
    std::error_code ec;
    // A missing or unreadable folder sets ec, so the loop ends at once with false.
    std::filesystem::directory_iterator it(dri_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("renderD")) continue;
        // present but not ours to open (permissions, a container) counts as absent
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        return true;
    }
    return false;
}

}  // namespace tavro
