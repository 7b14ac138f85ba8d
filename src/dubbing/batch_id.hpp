#pragma once
// Batch ids: a random UUID v4 as 32 lower-case hex digits. An id becomes part
// of paths (the batch's audio folder), so any id from outside is checked
// against this form before it is used there.

#include <string>
#include <string_view>

namespace tavro {

std::string new_batch_id();

// Exactly 32 characters, each 0-9 or a-f.
bool is_valid_batch_id(std::string_view id) noexcept;

}  // namespace tavro
