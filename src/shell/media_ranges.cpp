/*
 * Turns a file size and the parsed Range header into a MediaBodyPlan. Ranges are clipped to the
 * file; then no spans gives 416, one gives a plain 206, and several give a multipart body with
 * framing text between the spans. Every piece is appended through add_text or add_span, which also
 * add its length, so content_length matches what the pieces send.
 */
#include "shell/media_ranges.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavro {

namespace {

// The part of `range` that lies in a file of `size` bytes (size > 0), or
// nothing when it starts past the end or ends before it starts.
std::optional<FileSpan> clip(RequestedRange range, std::uint64_t size) {
    // size > 0 keeps size - 1 from wrapping. With size 1000, a range 900-5000 clips to end 999,
    // giving offset 900 and length 100.
    const std::int64_t last = static_cast<std::int64_t>(size - 1);
    const std::int64_t start = std::max<std::int64_t>(range.start, 0);
    const std::int64_t end = std::min(range.end, last);
    if (start > last || end < start) return std::nullopt;
    return FileSpan{static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end - start + 1)};
}

std::string range_text(FileSpan span, std::uint64_t size) {
    // The end is inclusive: offset 900 and length 100 of a 1000-byte file give "bytes
    // 900-999/1000".
    return fmt::format("bytes {}-{}/{}", span.offset, span.offset + span.length - 1, size);
}

void add_text(MediaBodyPlan& plan, std::string text) {
    plan.content_length += text.size();
    plan.pieces.push_back(BodyPiece{std::move(text), {}});
}

void add_span(MediaBodyPlan& plan, FileSpan span) {
    // An empty file with no Range header therefore gets a 200 with no pieces and a length of 0.
    if (span.length == 0) return;
    plan.content_length += span.length;
    plan.pieces.push_back(BodyPiece{{}, span});
}

}  // namespace

MediaBodyPlan plan_media_body(std::uint64_t file_size, std::string_view content_type,
                              const std::optional<std::vector<RequestedRange>>& ranges, std::string_view boundary) {
    MediaBodyPlan plan;
    plan.content_type = content_type;
    if (!ranges) {
        add_span(plan, FileSpan{0, file_size});
        return plan;
    }
    std::vector<FileSpan> spans;
    // An empty file has no byte a range can hit, so any Range on it gets 416.
    if (file_size > 0)
        for (const RequestedRange& range : *ranges)
            if (auto span = clip(range, file_size)) spans.push_back(*span);
    if (spans.empty()) {
        plan.status = 416;
        plan.content_range = fmt::format("bytes */{}", file_size);
        plan.content_type = "text/plain";
        return plan;
    }
    plan.status = 206;
    if (spans.size() == 1) {
        plan.content_range = range_text(spans.front(), file_size);
        add_span(plan, spans.front());
        return plan;
    }
    plan.content_type = fmt::format("multipart/byteranges; boundary={}", boundary);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Every part after the first starts with CRLF, which ends the previous part's file data
        // before the next boundary line.
        add_text(plan, fmt::format("{}--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n", i == 0 ? "" : "\r\n",
                                   boundary, content_type, range_text(spans[i], file_size)));
        add_span(plan, spans[i]);
    }
    add_text(plan, fmt::format("\r\n--{}--\r\n", boundary));
    return plan;
}

}  // namespace tavro
