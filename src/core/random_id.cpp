#include "core/random_id.hpp"

#include <uuid/uuid.h>

namespace tavro {

std::string uuid_v4_hex() {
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

}  // namespace tavro
