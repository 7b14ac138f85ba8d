#pragma once
// POST /asr of the stand-in: the uploaded WAV is recognised by PocketSphinx
// (US English) and answered as {text, segments[{text, start_ms, end_ms}]}.

#include <memory>

#include "standin/route_handler.hpp"

namespace tavro::standin {

class SpeechRecognizer;

// Parts read: "file" (a WAV), "timestamps" ("false" leaves the segments out),
// "max_segment_chars" (decimal, 0 for no limit; default 30); "language" is
// accepted and ignored, the model being English only.
RouteHandler asr_handler(std::shared_ptr<SpeechRecognizer> recognizer);

}  // namespace tavro::standin
