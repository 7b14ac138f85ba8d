/*
 * Turns values into JSON text for records and data files: string escaping, the record and display
 * float forms, and the streaming Writer. A float goes from std::to_chars' shortest scientific text
 * into a Digits value (a digit string plus the position of the decimal point), which is then laid
 * out plainly or with an exponent. Writer appends to one string and keeps one flag per open
 * container telling whether it has an item yet; the flag decides commas and, in pretty style, line
 * breaks and indentation.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "core/text.hpp"

namespace tavro::json {
namespace {

void append_escaped_valid(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, run_start, text.size() - run_start);
}

// The shortest round-trip digits of a finite double and the decimal exponent
// of its first digit: value = 0.d1d2d3... * 10^point.
struct Digits {
    bool negative = false;
    std::string digits;
    int point = 0;
};

template <class Float>
Digits shortest_digits(Float value) {
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same value of
    // that type, so a float is never widened first.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always suffice for a float or double
    std::string_view s(buf, static_cast<std::size_t>(end - buf));  // "-1.25e+07"
    Digits d;
    if (!s.empty() && s.front() == '-') {
        d.negative = true;
        s.remove_prefix(1);
    }
    const auto e = s.find('e');
    for (char c : s.substr(0, e))
        if (c != '.') d.digits += c;
    int exponent = 0;
    std::string_view exp_text = s.substr(e + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // "1.25e+07" gives digits "125" and point 8, that is 0.125 * 10^8; zero comes out as digits
    // "0" with point 1.
    d.point = exponent + 1;
    return d;
}

// Plain notation of d, without a forced ".0".
std::string plain_text(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const int len = static_cast<int>(d.digits.size());
    // Digits "15" with point -6 give "0.00000015"; "125" with point 8 gives "12500000"; "105" with
    // point 2 gives "10.5".
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (len <= d.point) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - len), '0');
    } else {
        out.append(d.digits, 0, static_cast<std::size_t>(d.point));
        out += '.';
        out.append(d.digits, static_cast<std::size_t>(d.point));
    }
    return out;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    // Invalid input is replaced by its lossy decoding first, so the output is always a well-formed
    // JSON string.
    if (is_valid_utf8(text)) {
        append_escaped_valid(out, text);
    } else {
        append_escaped_valid(out, lossy_utf8(text));
    }
    out += '"';
}

namespace {

template <class Float>
std::string record_float_text(Float value) {
    if (!std::isfinite(value)) return "null";
    const Digits d = shortest_digits(value);
    // Plain between 1e-5 (point -4) and 1e16 (point 17, exclusive).
    if (d.point > -5 && d.point <= 16) {
        std::string out = plain_text(d);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    std::string out = d.negative ? "-" : "";
    out += d.digits[0];
    if (d.digits.size() > 1) {
        out += '.';
        out.append(d.digits, 1);
    }
    out += 'e';
    // The exponent is point - 1, written by to_string with no "+" and no padding.
    out += std::to_string(d.point - 1);
    return out;
}

}  // namespace

std::string float_text(double value) { return record_float_text(value); }
std::string float_text(float value) { return record_float_text(value); }

std::string float_display_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // There is no exponent form here, so 1e300 is written as a 1, then 300 zeros, then ".0".
    std::string out = plain_text(shortest_digits(value));
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

void Writer::new_line() {
    out_ += '\n';
    // Indents by the number of containers still open; close() pops first, so a closing bracket
    // sits at its parent's level.
    out_.append(has_items_.size() * 2, ' ');
}

void Writer::before_value() {
    // The value after a key takes neither a comma nor a new line, because key() already placed
    // them.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A top-level value needs no separator.
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    if (pretty_) new_line();
}

void Writer::close(char bracket) {
    const bool had_items = has_items_.back();
    has_items_.pop_back();
    // An empty container gets no line break, so it stays "{}" or "[]" even in pretty style.
    if (pretty_ && had_items) new_line();
    out_ += bracket;
}

void Writer::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), so the comma is decided in the enclosing container.
    has_items_.push_back(false);
}

void Writer::end_object() { close('}'); }

void Writer::begin_array() {
    before_value();
    out_ += '[';
    has_items_.push_back(false);
}

void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    // Tells the next value that it belongs to this key.
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::number(double value) {
    before_value();
    out_ += float_text(value);
}

void Writer::number(float value) {
    before_value();
    out_ += float_text(value);
}

void Writer::string(std::string_view value) {
    before_value();
    append_string(out_, value);
}

}  // namespace tavro::json
