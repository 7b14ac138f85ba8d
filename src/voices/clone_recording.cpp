/*
 * Turns recorded bytes from a page into a file under output_dir/clone_recordings. The extension is
 * reduced to an accepted one, the folder is created, and the bytes are written through
 * write_file_atomically under a millisecond-stamped name.
 */
#include "voices/clone_recording.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "core/unix_time.hpp"

namespace tavro {

namespace fs = std::filesystem;

std::string recording_extension(const std::optional<std::string>& extension) {
    static constexpr std::array<std::string_view, 7> kAccepted = {"ogg", "wav", "mp3", "m4a", "aac", "webm", "flac"};
    if (!extension) return "webm";
    std::string_view text = trim(*extension);
    while (text.starts_with('.')) text.remove_prefix(1);
    const std::string lowered = ascii_lower(text);
    return std::ranges::find(kAccepted, lowered) != kAccepted.end() ? lowered : std::string("webm");
}

Result<std::string> save_clone_recording(const AppHandle& app, const SaveCloneRecordingArgs& args) {
    if (args.data.empty()) return fail("录音数据为空");
    const std::string ext = recording_extension(args.extension);
    const fs::path folder = app.state->output_dir / "clone_recordings";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("创建录音目录失败：" + os_error_text(ec));

    // The extension has already been reduced to the accepted list, so the name is always
    // record_<ms>.<ext> with ext taken from that list.
    const fs::path file = folder / fmt::format("record_{}.{}", unix_millis_now(), ext);
    const std::string_view bytes(reinterpret_cast<const char*>(args.data.data()), args.data.size());
    if (auto written = write_file_atomically(file, bytes); !written)
        return fail("写入录音失败：" + written.error().message());
    return path_display(file);
}

}  // namespace tavro
