#pragma once
// The wall clock as file names use it.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tavro {

// Unix time in milliseconds; a clock set before 1970 gives 0.
inline std::int64_t unix_millis_now() noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(ms, 0);
}

}  // namespace tavro
