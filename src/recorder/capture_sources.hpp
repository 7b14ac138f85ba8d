#pragma once
// The capture sources the page can choose from: microphones and other
// sources ("input"), what each speaker plays ("output", through its
// monitor), then programs that play sound ("app").

#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "recorder/process_table.hpp"

namespace tavro {

// Asks the desktop's sound server on the calling thread. Failures:
// "连接声音服务失败：…"/"连接声音服务超时" and "枚举音频设备失败：…".
Result<std::vector<CloneDevice>> list_capture_sources(const ProcessTable& processes);

}  // namespace tavro
