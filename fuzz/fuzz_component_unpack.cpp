// The FFmpeg component unpacker on any package: whatever it holds (links,
// "..", absolute names, broken headers), nothing is written outside the
// target folder and nothing in it is a link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_folder.hpp"
#include "updates/ffmpeg_unpack.hpp"

namespace fs = std::filesystem;

namespace {
const fs::path& scratch_root() {
    static const tavro::fuzz::ScratchFolder folder("tavro-fuzz-unpack-");
    return folder.path();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = scratch_root();
    const fs::path package = root / "package";
    const fs::path target = root / "ffmpeg" / "bin";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)tavro::unpack_ffmpeg_package(package, target);

    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        const fs::path name = entry.path().filename();
        if (name != "package" && name != "ffmpeg") __builtin_trap();
    }
    std::error_code ec;
    if (fs::exists(target, ec)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(target)) {
            if (!entry.is_regular_file() || entry.is_symlink()) __builtin_trap();
        }
    }
    fs::remove_all(root / "ffmpeg", ec);
    return 0;
}
