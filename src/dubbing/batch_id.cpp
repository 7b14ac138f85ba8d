#include "dubbing/batch_id.hpp"

#include <uuid/uuid.h>

namespace tavro {

std::string new_batch_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);  // version 4, RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char byte : uuid) {
        id += kHex[byte >> 4];
        id += kHex[byte & 0x0F];
    }
    return id;
}

bool is_valid_batch_id(std::string_view id) noexcept {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tavro
