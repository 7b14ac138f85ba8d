#pragma once
// Random ids for files and batches.

#include <string>

namespace tavro {

// A random (version 4) UUID written as 32 lower-case hexadecimal digits,
// without hyphens.
std::string uuid_v4_hex();

}  // namespace tavro
