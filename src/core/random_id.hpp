#pragma once
// Fresh random identifiers for names that must never repeat.

#include <string>

namespace tavro {

// A version-4 UUID (RFC 4122 variant) from the system's random source, as 32
// lower-case hexadecimal digits without hyphens.
std::string uuid_v4_hex();

}  // namespace tavro
