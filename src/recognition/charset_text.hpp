#pragma once
// Answer bodies as text, in the charset their Content-Type declares.

#include <string>
#include <string_view>

namespace tavro {

// The charset parameter of a Content-Type value ("text/html; charset=GBK"
// gives "GBK"), unquoted; "" when there is none.
std::string declared_charset(std::string_view content_type);

// The body decoded to UTF-8 from the declared charset (UTF-8 when none is
// declared or the name is unknown); each undecodable byte becomes U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace tavro
