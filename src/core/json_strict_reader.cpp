/*
 * Reads JSON text into a JsonNode tree that records where each value starts and ends, by recursive
 * descent over a borrowed string_view. A Parser walks the text once, moving a byte index and a
 * line/column position together through advance(), so every position stored in a node or an error
 * is that of the character last read. document() reads one value and notes where any extra text
 * begins; value() picks a reader by the first character, and arrays and objects call it again one
 * level deeper, up to kMaxDepth. A failure stops reading at once and carries the current position.
 * node_from_value builds the same kind of tree from a value nlohmann already parsed.
 */
#include "core/json_strict_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace tavro::json {

std::string position_suffix(const TextPosition& position) {
    return fmt::format(" at line {} column {}", position.line, position.column);
}

namespace {

using Kind = JsonNode::Kind;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    std::expected<ParsedDocument, ParseError> document() {
        ParsedDocument doc;
        // The root is read at depth 0; an error is passed on unchanged, and no partial tree is
        // returned.
        if (auto ok = value(doc.root, 0); !ok) return std::unexpected(ok.error());
        skip_whitespace();
        // Extra text is recorded, not refused, so the caller decides when to report it; for "1 x",
        // trailing names the x at column 3.
        if (index_ < text_.size()) doc.trailing = position_of_next();
        return doc;
    }

private:
    using Step = std::expected<void, ParseError>;

    bool at_end() const { return index_ >= text_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text_[index_]); }

    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes, so the column counts characters:
    // the two bytes of "é" add one. A newline resets the column to 0, so the first character of
    // the next line gets column 1.
    void advance() {
        const unsigned char c = peek();
        ++index_;
        if (c == '\n') {
            ++pos_.line;
            pos_.column = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++pos_.column;  // continuation bytes belong to the character before
        }
    }

    // The position the next character would have once read.
    TextPosition position_of_next() const {
        TextPosition p = pos_;
        // Mirrors advance() without moving: with pos_ at column 4 and an ordinary character next,
        // the result is column 5. At the end, before a newline or before a continuation byte, it
        // stays pos_.
        if (!at_end() && peek() != '\n' && (peek() & 0xC0) != 0x80) ++p.column;
        return p;
    }

    // Uses pos_, the last character read, so an end-of-input error points at the final character
    // of the text.
    std::unexpected<ParseError> fail(std::string message) const {
        return std::unexpected(ParseError{std::move(message), pos_});
    }
    // Fails on the next character, reading it first so the position names it.
    std::unexpected<ParseError> fail_here(std::string message) {
        // For "[1 x" the error names the x at column 4, not the space before it.
        if (!at_end()) advance();
        return fail(std::move(message));
    }

    void skip_whitespace() {
        while (!at_end()) {
            const unsigned char c = peek();
            // Only these four bytes count as whitespace, so a leading byte-order mark reaches
            // value() and fails there as "expected value".
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            advance();
        }
    }

    Step value(JsonNode& node, int depth) {
        skip_whitespace();
        if (at_end()) return fail("EOF while parsing a value");
        // Taken before anything is consumed, so start names the value's first character.
        node.start = position_of_next();
        Step step;
        switch (peek()) {
            // The kind is set before the word is checked; if the check fails, the error is
            // returned below and document() keeps no tree.
            case 'n': step = literal("null"); node.kind = Kind::null; break;
            case 't': step = literal("true"); node.kind = Kind::boolean; node.bool_value = true; break;
            case 'f': step = literal("false"); node.kind = Kind::boolean; break;
            case '"':
                node.kind = Kind::string;
                step = string(node.text);
                break;
            case '[':
            case '{':
                // The root is depth 0, so 128 nested containers are read and the 129th opening
                // bracket fails, named by its own position; scalars are never counted.
                if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
                step = peek() == '[' ? array(node, depth) : object(node, depth);
                // array() and object() set token_end at their opening bracket; end, the closing
                // bracket, is set only when the container is complete.
                if (step) node.end = pos_;
                return step;
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                    step = number(node);
                } else {
                    return fail_here("expected value");
                }
        }
        // For a scalar the first token is the whole value, so both end positions are its last
        // character.
        node.token_end = node.end = pos_;
        return step;
    }

    // "nul" at the end of the text fails as EOF; "nulx" fails on the x.
    Step literal(std::string_view word) {
        for (char expected : word) {
            if (at_end()) return fail("EOF while parsing a value");
            if (peek() != static_cast<unsigned char>(expected)) return fail_here("expected ident");
            advance();
        }
        return {};
    }

    // At least one digit is required: "1." at the end fails as EOF, and "1.e5" fails on the e.
    Step digits() {
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() < '0' || peek() > '9') return fail_here("invalid number");
        while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        return {};
    }

    // Follows the JSON number grammar, then classifies the literal. A lone zero may not be
    // followed by another digit, so "01" fails on the 1; a "-" alone fails as EOF. Integers
    // without a fraction or exponent become unsigned_integer or negative_integer when they fit;
    // everything else becomes a double.
    Step number(JsonNode& node) {
        const std::size_t begin = index_;
        const bool negative = peek() == '-';
        if (negative) advance();
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '0') {
            advance();
            if (!at_end() && peek() >= '0' && peek() <= '9') return fail_here("invalid number");
        } else if (auto ok = digits(); !ok) {
            return ok;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            advance();
            if (auto ok = digits(); !ok) return ok;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (auto ok = digits(); !ok) return ok;
        }
        const std::string_view literal = text_.substr(begin, index_ - begin);
        if (!is_float) {
            const std::string_view magnitude = negative ? literal.substr(1) : literal;
            std::uint64_t u = 0;
            const auto [p, ec] = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), u);
            (void)p;
            if (ec == std::errc()) {
                // 2^63 is the magnitude of the smallest int64; negating it as an int64 would
                // overflow, hence the separate case below.
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                if (!negative) {
                    node.kind = Kind::unsigned_integer;
                    node.uint_value = u;
                    return {};
                }
                // u == 0 means "-0", whose sign survives only in a double; magnitudes above 2^63,
                // such as "-9223372036854775809", also fall through to floating.
                if (u != 0 && u <= kMinMagnitude) {
                    node.kind = Kind::negative_integer;
                    node.int_value = u == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(u);
                    return {};
                }
            }
            // -0 and integers beyond 64 bits are held as floating point.
        }
        double d = 0.0;
        const auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
        (void)p;
        // from_chars reports both overflow and underflow as out of range, and the exponent's sign
        // tells them apart: "1e-400" gives 0.0 and "-1e-400" gives -0.0, while "1e400", "1e+400"
        // and an integer literal too large for a double fail.
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            const auto e = literal.find_first_of("eE");
            if (e == std::string_view::npos || literal.substr(e + 1).front() != '-')
                return fail("number out of range");
            d = negative ? -0.0 : 0.0;
        }
        node.kind = Kind::floating;
        node.float_value = d;
        return {};
    }

    // Reads exactly four hex digits of either case, most significant first: "1A2b" gives 0x1A2B. A
    // short or non-hex run fails.
    Step hex4(char32_t& out) {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fail("EOF while parsing a string");
            const unsigned char c = peek();
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return fail_here("invalid escape");
            advance();
            out = out * 16 + static_cast<char32_t>(v);
        }
        return {};
    }

    // Raw bytes are copied in runs: run marks where the pending unescaped text begins, and it is
    // flushed only at an escape or at the closing quote. Bytes 0x80 and above pass unchecked until
    // the closing quote, where the whole decoded string is validated, so an invalid sequence is
    // reported at the quote's position.
    Step string(std::string& out) {
        advance();  // opening quote
        std::size_t run = index_;
        for (;;) {
            if (at_end()) return fail("EOF while parsing a string");
            const unsigned char c = peek();
            if (c == '"') {
                out.append(text_, run, index_ - run);
                advance();
                if (!is_valid_utf8(out)) return fail("invalid unicode code point");
                return {};
            }
            // Raw control bytes must be escaped; DEL (0x7F) is accepted as it is.
            if (c < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                advance();
                continue;
            }
            out.append(text_, run, index_ - run);
            advance();
            if (at_end()) return fail("EOF while parsing a string");
            const unsigned char e = peek();
            advance();
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = 0;
                    if (auto ok = hex4(cp); !ok) return ok;
                    // A low surrogate is accepted only as the second half of a pair read in the
                    // branch below.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // Here the position stays on the last hex digit; in the next check, the
                        // character after the backslash is read first.
                        if (at_end() || peek() != '\\') return fail("lone leading surrogate in hex escape");
                        advance();
                        if (at_end() || peek() != 'u') return fail_here("lone leading surrogate in hex escape");
                        advance();
                        char32_t low = 0;
                        if (auto ok = hex4(low); !ok) return ok;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                // The escape letter has already been read, so the position names it.
                default: return fail("invalid escape");
            }
            run = index_;
        }
    }

    // token_end is the opening bracket. Each element is appended first and then read in place;
    // after a failed element, document() drops the whole tree. Brackets with only whitespace
    // between them give an empty array.
    Step array(JsonNode& node, int depth) {
        node.kind = Kind::array;
        advance();
        node.token_end = pos_;
        skip_whitespace();
        if (!at_end() && peek() == ']') {
            advance();
            return {};
        }
        for (;;) {
            node.items.emplace_back();
            if (auto ok = value(node.items.back(), depth + 1); !ok) return ok;
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing a list");
            if (peek() == ']') {
                advance();
                return {};
            }
            if (peek() != ',') return fail_here("expected `,` or `]`");
            advance();
            skip_whitespace();
            // "[1,]" fails on the ]; text that ends after a comma fails in value() as EOF.
            if (!at_end() && peek() == ']') return fail_here("trailing comma");
        }
    }

    // Works like array(). Each member is pushed before its value is read, so the value is parsed
    // straight into its final place, and repeated keys are simply appended in text order.
    Step object(JsonNode& node, int depth) {
        node.kind = Kind::object;
        advance();
        node.token_end = pos_;
        skip_whitespace();
        if (!at_end() && peek() == '}') {
            advance();
            return {};
        }
        for (;;) {
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != '"') return fail_here("key must be a string");
            JsonMember member;
            if (auto ok = string(member.key); !ok) return ok;
            // After string() returns, the position is the key's closing quote.
            member.key_end = pos_;
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() != ':') return fail_here("expected `:`");
            advance();
            node.members.push_back(std::move(member));
            if (auto ok = value(node.members.back().value, depth + 1); !ok) return ok;
            skip_whitespace();
            if (at_end()) return fail("EOF while parsing an object");
            if (peek() == '}') {
                advance();
                return {};
            }
            if (peek() != ',') return fail_here("expected `,` or `}`");
            advance();
            skip_whitespace();
            if (!at_end() && peek() == '}') return fail_here("trailing comma");
        }
    }

    // Borrowed: the text must outlive the Parser, which parse_document() ensures by finishing
    // before it returns.
    std::string_view text_;
    std::size_t index_ = 0;
    TextPosition pos_;
};


}  // namespace

std::expected<ParsedDocument, ParseError> parse_document(std::string_view text) {
    // A fresh Parser per call, so no state is shared between documents.
    return Parser(text).document();
}

// Gives the same kinds as the text reader, but the positions keep their default values and key_end
// stays unset.
JsonNode node_from_value(const nlohmann::json& value, int max_depth) {
    using T = nlohmann::json::value_t;
    JsonNode node;
    switch (value.type()) {
        case T::boolean:
            node.kind = Kind::boolean;
            node.bool_value = value.get<bool>();
            break;
        // nlohmann may hold a non-negative value as number_integer; splitting on the sign makes 5
        // an unsigned_integer here, as it would be when read from text.
        case T::number_integer: {
            const auto i = value.get<std::int64_t>();
            if (i < 0) {
                node.kind = Kind::negative_integer;
                node.int_value = i;
            } else {
                node.kind = Kind::unsigned_integer;
                node.uint_value = static_cast<std::uint64_t>(i);
            }
            break;
        }
        case T::number_unsigned:
            node.kind = Kind::unsigned_integer;
            node.uint_value = value.get<std::uint64_t>();
            break;
        case T::number_float:
            node.kind = Kind::floating;
            node.float_value = value.get<double>();
            break;
        case T::string:
            node.kind = Kind::string;
            // Strings and keys go through lossy_utf8, so text keeps the valid UTF-8 that parsed
            // strings have.
            node.text = lossy_utf8(value.get_ref<const std::string&>());
            break;
        case T::array:
            node.kind = Kind::array;
            // With the default 16, the root container keeps its items, and a container sixteen
            // levels below it arrives with max_depth 0 and stays empty.
            if (max_depth > 0)
                for (const auto& item : value) node.items.push_back(node_from_value(item, max_depth - 1));
            break;
        case T::object:
            node.kind = Kind::object;
            if (max_depth > 0)
                for (const auto& [key, item] : value.items())
                    node.members.push_back(JsonMember{lossy_utf8(key), {}, node_from_value(item, max_depth - 1)});
            break;
        default:  // null, and kinds a parsed page value never holds
            break;
    }
    return node;
}

}  // namespace tavro::json
