#pragma once
// What the media route answers for one file of a known size: the status, the
// range headers and the body as a list of pieces, each either a short framing
// text or a span of the file. The route then sends the pieces in order,
// reading each span from the file as the client takes it (media_stream.hpp),
// so nothing here holds file data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// A range as the request's Range header gives it, before it meets the file's
// size: `end` inclusive, either end possibly past the file or below 0.
struct RequestedRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// `length` bytes of the file from `offset`.
struct FileSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Framing text (multipart headers and boundaries) when `text` is not empty,
// otherwise a span of the file.
struct BodyPiece {
    std::string text;
    FileSpan span;
};

struct MediaBodyPlan {
    unsigned status = 200;       // 200, 206 or 416
    std::string content_type;    // of the whole answer
    std::string content_range;   // "bytes s-e/size" for one range, "bytes */size" for 416, else empty
    std::vector<BodyPiece> pieces;
    std::uint64_t content_length = 0;  // the sum of the pieces' lengths
};

// The answer to a GET. `ranges`: the Range header's ranges, or nothing when
// the request has no Range header or one that does not parse (the whole file
// is then sent with 200). Each range is clipped to the file; those that start
// past its end are dropped; none left is 416. One range is a plain 206; more
// are one multipart/byteranges body whose parts are divided by `boundary`.
MediaBodyPlan plan_media_body(std::uint64_t file_size, std::string_view content_type,
                              const std::optional<std::vector<RequestedRange>>& ranges, std::string_view boundary);

}  // namespace tavro
