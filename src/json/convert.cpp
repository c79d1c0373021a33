#include "json/detail/document.h"

#include <string>
#include <unordered_map>

namespace json::detail {
namespace {

template <class Out>
Out scalar(Document const& value) {
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::boolean: return Out(value.get<bool>());
    case json::value_t::number_integer: return Out(value.get<std::int64_t>());
    case json::value_t::number_unsigned: return Out(value.get<std::uint64_t>());
    case json::value_t::number_float: return Out(value.get<double>());
    case json::value_t::string: return Out(value.get_ref<std::string const&>());
    case json::value_t::binary: return Out::binary(value.get_binary());
    default: return Out(nullptr);
    }
}

} // namespace

nlohmann::json to_value(Document const& document) {
    if (document.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        auto& elements = out.get_ref<nlohmann::json::array_t&>();
        elements.reserve(document.size());
        for (auto const& element : document) elements.push_back(to_value(element));
        return out;
    }
    if (document.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        auto& entries = out.get_ref<nlohmann::json::object_t&>();
        for (auto const& [key, value] : document.get_ref<Document::object_t const&>()) entries.insert_or_assign(key, to_value(value));
        return out;
    }
    return scalar<nlohmann::json>(document);
}

nlohmann::ordered_json to_ordered_value(Document const& document) {
    using Ordered = nlohmann::ordered_json;
    if (document.is_array()) {
        Ordered out = Ordered::array();
        auto& elements = out.get_ref<Ordered::array_t&>();
        elements.reserve(document.size());
        for (auto const& element : document) elements.push_back(to_ordered_value(element));
        return out;
    }
    if (document.is_object()) {
        auto const& source = document.get_ref<Document::object_t const&>();
        Ordered out = Ordered::object();
        auto& entries = out.get_ref<Ordered::object_t&>();
        entries.reserve(source.size());
        std::unordered_map<std::string_view, std::size_t> slots;
        for (auto const& [key, value] : source) {
            auto [slot, fresh] = slots.try_emplace(key, entries.size());
            if (fresh) entries.emplace_back(key, to_ordered_value(value));
            else (entries.begin() + static_cast<std::ptrdiff_t>(slot->second))->second = to_ordered_value(value);
        }
        return out;
    }
    return scalar<Ordered>(document);
}

} // namespace json::detail
