#pragma once
// The HTTP routes of the stand-in speech service.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace tavro::standin {

class VoiceStore;
class TaskQueue;

struct RouteSettings {
    std::size_t max_text_chars = 1000;
    std::chrono::milliseconds tts_delay{0};  // extra wait before every synchronous answer
    std::string fail_marker;                 // synthesis of a text holding it fails
    std::set<std::string> fail_voices;       // synchronous synthesis with these voices fails
};

// Counters that GET /_standin/stats reports (for tests).
struct Stats {
    std::atomic<long> requests{0};
    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::mutex mutex;
    std::map<std::string, long> synthesis_by_voice;  // POST /tts and /tts/design, by voice_id
};

void install_routes(httplib::Server& server, VoiceStore& voices, TaskQueue& tasks, const RouteSettings& settings,
                    Stats& stats);

// Percent-decoding of one path segment ("a%2Fb" -> "a/b"); nullopt when malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tavro::standin
