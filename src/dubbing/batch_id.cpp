/*
 * New ids come from uuid_v4_hex; the check rejects any length but 32 and any upper-case or non-hex
 * character.
 */
#include "dubbing/batch_id.hpp"

#include "core/random_id.hpp"

namespace tavro {

std::string new_batch_id() { return uuid_v4_hex(); }

bool is_valid_batch_id(std::string_view id) noexcept {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tavro
