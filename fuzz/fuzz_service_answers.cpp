// What the speech service answers: the voice list, error bodies and the state
// of a queued task.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/record_readers.hpp"
#include "core/speech_service.hpp"
#include "core/text.hpp"
#include "dubbing/async_task_status.hpp"
#include "voices/voice_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // the first two bytes pick the status code the body comes with
    const auto status = static_cast<std::uint16_t>((data[0] << 8 | data[1]) % 600);
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    if (auto voices = tavro::parse_voice_list(body); voices)
        for (const auto& voice : *voices) (void)tavro::voice_display_name(voice, {});
    const std::string detail = tavro::service_error_detail(status, body);
    if (!tavro::is_valid_utf8(detail)) __builtin_trap();
    if (auto info = tavro::read_async_task_info(body); info) (void)tavro::map_async_task_status(*info);
    return 0;
}
