/*
 * Each show or open request appends one {call, uri} entry to the shared automation record and
 * reports success without launching anything.
 */
#include "shell/recording_launcher.hpp"

namespace tavro {

std::expected<void, std::string> RecordingLauncher::show_item(const std::string& file_uri) {
    record_->add({{"call", "show_item"}, {"uri", file_uri}});
    return {};
}

std::expected<void, std::string> RecordingLauncher::open_uri(const std::string& uri) {
    record_->add({{"call", "open_uri"}, {"uri", uri}});
    return {};
}

}  // namespace tavro
