#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <utility>
#include <variant>

namespace framework {

class AppHandle;
class Runtime;
class CommandCall;
class Responder;
class Channel;
class Page;
class Window;

using Value = nlohmann::json;           // arguments: any JSON value
using Answer = nlohmann::ordered_json;  // answers and payloads: records keep declared key order

// An answer already written as JSON text (json::write_text), put into the reply as it stands: a big value
// such as a file's text skips the tree and the copies it would cost.
class JsonText {
public:
    explicit JsonText(std::string text) : m_text(std::move(text)) {}
    std::string& text() { return m_text; }

private:
    std::string m_text;
};

// What a command body answers.
using Reply = std::variant<Answer, JsonText>;

} // namespace framework
