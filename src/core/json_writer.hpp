#pragma once
// The program's own JSON writer for records and data files.
//
// nlohmann-json is not used here: its float text differs from ours (1e-05,
// 1e+15) and dump() throws on invalid UTF-8. This writer never throws and
// never emits invalid JSON: text that is not valid UTF-8 is decoded lossily
// (each ill-formed sequence becomes U+FFFD) before it is escaped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::json {

// Appends `text` as a JSON string literal. Only `"`, `\` and U+0000..U+001F
// are escaped (\b \f \n \r \t short forms, others as lower-case \u00xx);
// non-ASCII text, DEL and `/` are written as they are.
void append_string(std::string& out, std::string_view text);

// The record float text: the shortest decimal that reads back as the same
// double; plain notation for 1e-5 <= |x| < 1e16 with ".0" on integral values
// ("0.0", "1.0", "0.85"), otherwise exponent notation without "+" or zero
// padding ("1e16", "1.5e-7"). NaN and infinities give "null".
std::string float_text(double value);
// The same rules for a single-precision value, with the shortest digits that
// read back as the same float: 0.43f gives "0.43", not its double expansion.
std::string float_text(float value);

// How an error text shows a float: the shortest round-trip digits, always in
// plain notation, ending in ".0" when integral ("10.5", "100.0", "0.00000015").
std::string float_display_text(double value);

// A streaming writer. Compact: no whitespace between tokens. Pretty: two
// spaces per level, LF line ends, "key": value, and empty containers kept
// inline as {} / []. The caller is responsible for a well-formed call order.
class Writer {
public:
    enum class Style { compact, pretty };
    explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void number(double value);  // float_text(); NaN/inf -> null
    void number(float value);   // float_text(float); NaN/inf -> null
    void string(std::string_view value);

    const std::string& text() const noexcept { return out_; }
    std::string take() && { return std::move(out_); }

private:
    void before_value();
    void close(char bracket);
    void new_line();

    std::string out_;
    std::vector<bool> has_items_;  // one entry per open container
    bool pretty_ = false;
    bool after_key_ = false;
};

}  // namespace tavro::json
