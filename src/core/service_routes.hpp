#pragma once
// The speech service's default address and the routes the program calls on
// it: where a command sends its request when the page gives no endpoint.

#include <string_view>

namespace tavro {

inline constexpr std::string_view kDefaultServiceBase = "http://127.0.0.1:1203";

namespace service_route {
inline constexpr std::string_view tts = "/tts";
inline constexpr std::string_view voices = "/voices";
inline constexpr std::string_view design = "/tts/design";
inline constexpr std::string_view asr = "/asr";
}  // namespace service_route

}  // namespace tavro
