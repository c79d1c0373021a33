#pragma once

// Text as written: an ordered_json whose objects keep every key in document order, duplicates included,
// so that record readers can report a repeated field the way serde does. Never look keys up in it with
// find() or operator[]: those see only the first of a repeated key.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace json::detail {

using Document = nlohmann::ordered_json;

// Parses text strictly: syntax errors in serde_json's words, with line and column; trailing text fails.
Result<Document> parse_document(std::string_view text);

// The value a document denotes when repeated keys are not an error: the last one wins.
nlohmann::json to_value(Document const& document);
// Same, keeping each key where it first appeared.
nlohmann::ordered_json to_ordered_value(Document const& document);

} // namespace json::detail
