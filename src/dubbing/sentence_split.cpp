#include "dubbing/sentence_split.hpp"

#include <cstddef>

#include "core/text.hpp"

namespace tavro {

namespace {

constexpr std::size_t kShortLimit = 14;  // a piece or segment this long or shorter is short

bool is_cut_char(char32_t c) {
    switch (c) {
        case U'!': case U';': case U'?':
        case U'\uFF01': case U'\uFF1B': case U'\uFF1F': case U'\u3002':
            return true;
        default:
            return false;
    }
}

// Length in bytes of the UTF-8 sequence led by `lead` (text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t len) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len && pos + k < text.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    return c;
}

struct Piece {
    std::string_view text;
    std::size_t chars;
};

std::vector<Piece> cut_pieces(std::string_view text) {
    std::vector<Piece> pieces;
    auto close_piece = [&](std::string_view raw) {
        const std::string_view piece = trim(raw);
        if (!piece.empty()) pieces.push_back({piece, count_chars(piece)});
    };
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = sequence_length(static_cast<unsigned char>(text[pos]));
        const char32_t c = code_point_at(text, pos, len);
        pos += len;
        if (is_cut_char(c)) {
            close_piece(text.substr(start, pos - start));
            start = pos;
        }
    }
    if (start < text.size()) close_piece(text.substr(start));
    return pieces;
}

// A segment is a run of consecutive pieces: merging never reorders text, so
// a merge only moves a boundary. Segments form a doubly linked list so that
// every merge costs O(1) however many segments there are.
struct Segment {
    std::size_t first_piece, last_piece;
    std::size_t chars;
    std::ptrdiff_t prev, next;  // -1: none
};

}  // namespace

std::vector<std::string> split_sentences(std::string_view text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return {};
    const std::vector<Piece> pieces = cut_pieces(trimmed);
    if (pieces.size() == 1) return {std::string(pieces[0].text)};

    // Join pass: a short piece joins a short last segment.
    std::vector<Segment> segments;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (!segments.empty() && segments.back().chars <= kShortLimit && pieces[k].chars <= kShortLimit) {
            segments.back().last_piece = k;
            segments.back().chars += pieces[k].chars;
        } else {
            const auto index = static_cast<std::ptrdiff_t>(segments.size());
            segments.push_back({k, k, pieces[k].chars, index - 1, -1});
            if (index > 0) segments[index - 1].next = index;
        }
    }

    // Fold pass: a short segment goes to its shorter neighbour (the previous
    // one on a tie; the first always to the next, the last to the previous).
    std::size_t live = segments.size();
    std::ptrdiff_t head = 0;
    auto unlink = [&](std::ptrdiff_t s) {
        const std::ptrdiff_t p = segments[s].prev, n = segments[s].next;
        if (p >= 0) segments[p].next = n; else head = n;
        if (n >= 0) segments[n].prev = p;
        --live;
    };
    std::ptrdiff_t current = head;
    while (live > 1 && current >= 0) {
        Segment& seg = segments[current];
        if (seg.chars > kShortLimit) {
            current = seg.next;
            continue;
        }
        const std::ptrdiff_t prev = seg.prev, next = seg.next;
        const bool into_next = prev < 0 || (next >= 0 && segments[next].chars < segments[prev].chars);
        if (into_next) {
            segments[next].first_piece = seg.first_piece;
            segments[next].chars += seg.chars;
            unlink(current);
            current = next;
        } else {
            segments[prev].last_piece = seg.last_piece;
            segments[prev].chars += seg.chars;
            unlink(current);
            current = prev;
        }
    }

    std::vector<std::string> result;
    result.reserve(live);
    for (std::ptrdiff_t s = head; s >= 0; s = segments[s].next) {
        std::string joined;
        for (std::size_t k = segments[s].first_piece; k <= segments[s].last_piece; ++k) joined += pieces[k].text;
        result.push_back(std::move(joined));
    }
    return result;
}

}  // namespace tavro
