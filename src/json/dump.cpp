#include "json/json.h"

namespace json {

std::string dump(nlohmann::ordered_json const& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump(nlohmann::json const& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace json
