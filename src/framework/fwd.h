#pragma once

#include <nlohmann/json_fwd.hpp>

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

} // namespace framework
