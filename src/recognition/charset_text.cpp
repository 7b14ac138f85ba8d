#include "recognition/charset_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "core/text.hpp"

namespace tavro {

namespace {

bool is_utf8_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    return lower.empty() || lower == "utf-8" || lower == "utf8";
}

// glibc iconv stops at the first bad byte; the batches want the rest of the
// text, so each bad byte becomes U+FFFD and decoding goes on after it.
std::string iconv_lossy(iconv_t cd, std::string_view body) {
    std::string out;
    char buffer[4096];
    char* in = const_cast<char*>(body.data());
    std::size_t in_left = body.size();
    while (in_left > 0) {
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        const std::size_t rc = ::iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        append_utf8(out, U'\uFFFD');
        if (errno == EINVAL) break;  // an incomplete sequence at the end
        ++in;
        --in_left;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    return out;
}

}  // namespace

std::string declared_charset(std::string_view content_type) {
    std::size_t at = 0;
    while ((at = content_type.find(';', at)) != std::string_view::npos) {
        ++at;
        std::string_view param = content_type.substr(at);
        param = param.substr(0, param.find(';'));
        while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
        if (param.size() < 8 || !ascii_iequals(param.substr(0, 8), "charset=")) continue;
        std::string_view value = param.substr(8);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    const std::string charset = declared_charset(content_type);
    if (is_utf8_name(charset)) return lossy_utf8(body);
    const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(body);
    std::string out = iconv_lossy(cd, body);
    ::iconv_close(cd);
    // Whatever the converter let through is made valid, in case it was not.
    return is_valid_utf8(out) ? out : lossy_utf8(out);
}

}  // namespace tavro
