#include "base/id.h"

#include <uuid/uuid.h>

namespace base {

std::string new_id() {
    uuid_t id;
    uuid_generate_random(id);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (auto byte : id) {
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0f];
    }
    return text;
}

} // namespace base
