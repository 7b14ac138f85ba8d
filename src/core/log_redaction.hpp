#pragma once
// Keeps passwords out of the log: service addresses may carry a user name
// and password ("http://user:secret@host/tts"), and they end up in log lines
// through start lines and error chains.

#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace tavro {

// Replaces the user information of every "scheme://user:password@host" in
// `text` with "***" ("http://***@host"); everything else stays as it is.
std::string redact_url_credentials(std::string_view text);

// A sink that redacts each message and hands it to `targets`.
spdlog::sink_ptr make_redacting_sink(std::vector<spdlog::sink_ptr> targets);

}  // namespace tavro
