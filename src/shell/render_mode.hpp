#pragma once
// How the page is drawn. With a graphics card WebKit composites and paints
// through the GPU. Without one, Mesa's software GL (llvmpipe) stands in, and
// WebKit's GPU painting through it was measured at about one frame a second
// while the task table updates (WebKitGTK 2.50, Xvfb); painting straight
// into memory without compositing kept every frame under 100 ms there.
#include <filesystem>

namespace tavro {

// True when a DRM render node can be opened in `dri_dir` and software GL is
// not forced (LIBGL_ALWAYS_SOFTWARE).
bool gpu_rendering_available(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tavro
