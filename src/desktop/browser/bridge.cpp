#include "desktop/browser/browser.h"

#include "base/log.h"
#include "base/text.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace desktop::browser {

char const* const PLAYWRIGHT_MCP_PACKAGE = "@playwright/mcp@" PM_PLAYWRIGHT_MCP_VERSION;

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char const* CLOSED = "el proceso de Playwright se cerró";
constexpr char const* NOT_RUNNING = "el puente del navegador no está corriendo";

// Lock order: start, then bridge, then pending; the id counter and the limits are taken alone.
struct Bridge {
    std::mutex start_mutex;

    std::mutex mutex;
    std::string state = "off";
    std::optional<std::string> error;
    std::vector<Json> tools;
    std::string token;
    std::uint64_t generation = 0;
    // The current generation's child was stopped or killed by us: its output end changes nothing.
    bool ended = false;
    std::unique_ptr<proc::Supervised> child;
    bool stdin_open = false;

    std::mutex pending_mutex;
    std::map<std::uint64_t, std::promise<Json>> pending;

    std::atomic<std::uint64_t> last_id{0};

    std::mutex limits_mutex;
    Limits limits;
};

// Never destroyed: reader threads and the exit handler may still reach it while statics go away.
Bridge& bridge() {
    static Bridge* const record = new Bridge;
    return *record;
}

bool current(Bridge const& b, std::uint64_t generation) { return b.generation == generation && !b.ended; }

// Every waiting request fails at once (its promise is broken).
void fail_pending(Bridge& b) {
    std::map<std::uint64_t, std::promise<Json>> dropped;
    std::lock_guard lock(b.pending_mutex);
    dropped.swap(b.pending);
}

std::optional<std::uint64_t> response_id(Json const& message) {
    if (!message.is_object()) return std::nullopt;
    if (!message.contains("result") && !message.contains("error")) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<std::uint64_t>();
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(id->get<std::int64_t>());
    return std::nullopt;
}

void on_stdout_line(std::string const& line) {
    auto message = json::parse(base::trim(line));
    if (!message) return;
    auto id = response_id(*message);
    if (!id) return;
    auto& b = bridge();
    std::promise<Json> reply;
    {
        std::lock_guard lock(b.pending_mutex);
        auto found = b.pending.find(*id);
        if (found == b.pending.end()) return;
        reply = std::move(found->second);
        b.pending.erase(found);
    }
    reply.set_value(std::move(*message));
}

void on_stderr_line(std::uint64_t generation, std::string const& line) {
    auto text = base::trim(line);
    if (text.empty()) return;
    logging::info(logging::Target::BROWSER, "[browser] {}", text);
    auto& b = bridge();
    std::lock_guard lock(b.mutex);
    if (current(b, generation) && b.state != "ready") b.error = std::string(text);
}

// The child ended by itself (output closed, child reaped).
void on_output_end(std::uint64_t generation) {
    auto& b = bridge();
    std::unique_ptr<proc::Supervised> dropped;
    {
        std::lock_guard lock(b.mutex);
        if (!current(b, generation)) return;
        b.state = "error";
        if (!b.error) b.error = CLOSED;
        if (b.child) b.child->close_stdin();
        b.stdin_open = false;
        dropped = std::move(b.child);
        b.tools.clear();
    }
    fail_pending(b);
    // This runs on the child's own reader thread, which may not destroy its Supervised.
    if (dropped) proc::run_blocking([child = std::shared_ptr<proc::Supervised>(std::move(dropped))] {});
}

Status write_message(Json const& message) {
    auto& b = bridge();
    std::lock_guard lock(b.mutex);
    if (!b.child || !b.stdin_open) return fail(NOT_RUNNING);
    if (auto written = b.child->write_stdin(json::dump(message) + "\n"); !written) {
        return fail(fmt::format("no pude hablar con Playwright: {}", written.error()));
    }
    return {};
}

Result<Json> request(std::string const& method, Json params, std::chrono::milliseconds timeout) {
    auto& b = bridge();
    std::uint64_t id = ++b.last_id;
    std::future<Json> answer;
    {
        std::lock_guard lock(b.pending_mutex);
        std::promise<Json> reply;
        answer = reply.get_future();
        b.pending[id] = std::move(reply);
    }
    auto forget = [&] {
        std::lock_guard lock(b.pending_mutex);
        b.pending.erase(id);
    };
    Json message = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (auto written = write_message(message); !written) {
        forget();
        return fail(written.error());
    }
    Json reply;
    try {
        if (answer.wait_for(timeout) != std::future_status::ready) throw std::future_error(std::future_errc::broken_promise);
        reply = answer.get();
    } catch (std::future_error const&) {
        forget();
        return fail(fmt::format("Playwright no respondió a {} a tiempo", method));
    }
    if (auto error = reply.find("error"); error != reply.end()) {
        if (error->is_object()) {
            if (auto text = error->find("message"); text != error->end() && text->is_string()) {
                return fail(text->get<std::string>());
            }
        }
        return fail("error de Playwright");
    }
    auto result = reply.find("result");
    return result == reply.end() ? Json() : *result;
}

struct Command {
    std::string program;
    std::vector<std::string> args;
    std::string not_started; // the failure text, before the system's
};

Result<Command> child_command() {
    if (char const* value = std::getenv(ARGV_VARIABLE); value && *value) {
        auto argv = json::read_text<std::vector<std::string>>(value);
        if (!argv || argv->empty()) {
            return fail(fmt::format("{} no es una lista JSON de textos: {}", ARGV_VARIABLE,
                                    argv ? std::string("está vacía") : argv.error()));
        }
        Command command{argv->front(), {argv->begin() + 1, argv->end()}, ""};
        command.not_started = fmt::format("no pude ejecutar {}", command.program);
        return command;
    }
    return Command{"npx", {"-y", PLAYWRIGHT_MCP_PACKAGE, "--extension"}, "no pude ejecutar npx (¿está instalado Node.js?)"};
}

Result<std::unique_ptr<proc::Supervised>> spawn_child(std::uint64_t generation, std::string const& token) {
    auto command = child_command();
    if (!command) return fail(command.error());
    auto path = proc::find_program(command->program);
    if (!path) return fail(fmt::format("{}: {}", command->not_started, base::system_text(ENOENT)));
    proc::SpawnOptions options{.program = *path, .args = command->args, .pipe_stdin = true, .die_with_parent = true};
    if (!token.empty()) options.env.emplace_back("PLAYWRIGHT_MCP_EXTENSION_TOKEN", token);
    auto on_output = [generation](proc::OutputEvent const& event) {
        switch (event.kind) {
        case proc::OutputEvent::Kind::stdout_line: on_stdout_line(event.line); break;
        case proc::OutputEvent::Kind::stderr_line: on_stderr_line(generation, event.line); break;
        case proc::OutputEvent::Kind::terminated: on_output_end(generation); break;
        }
    };
    auto child = proc::Supervised::start(options, on_output);
    if (!child) {
        // The runner words it "<program>: <system text>"; the program is named in our own text.
        std::string cause = child.error();
        if (cause.starts_with(*path + ": ")) cause.erase(0, path->size() + 2);
        return fail(fmt::format("{}: {}", command->not_started, cause));
    }
    return std::move(*child);
}

Status run_start(Limits const& limits, std::uint64_t generation, std::string const& token) {
    auto& b = bridge();
    {
        // Spawned under the bridge lock, so that the child's end can't be handled before it is stored.
        std::lock_guard lock(b.mutex);
        auto child = spawn_child(generation, token);
        if (!child) return fail(child.error());
        b.child = std::move(*child);
        b.stdin_open = true;
    }
    auto began = Clock::now();
    Json initialize = {{"capabilities", Json::object()},
                       {"clientInfo", {{"name", "pellmorane"}, {"version", PM_APP_VERSION}}},
                       {"protocolVersion", "2025-06-18"}};
    if (auto answered = request("initialize", std::move(initialize), limits.start); !answered) {
        return fail(answered.error());
    }
    if (auto sent = write_message({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}); !sent) return sent;
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    auto left = spent < limits.start ? limits.start - spent : std::chrono::milliseconds(0);
    auto listed = request("tools/list", Json::object(), std::max(left, limits.list_floor));
    if (!listed) return fail(listed.error());
    std::lock_guard lock(b.mutex);
    b.tools.clear();
    if (auto tools = listed->is_object() ? listed->find("tools") : listed->end();
        tools != listed->end() && tools->is_array()) {
        b.tools.assign(tools->begin(), tools->end());
    }
    b.state = "ready";
    b.error.reset();
    return {};
}

// Under the bridge lock: the child's whole tree ends; the caller destroys what is returned once the
// lock is released (the destructor joins a reader that may be waiting for the lock).
std::unique_ptr<proc::Supervised> end_child_locked(Bridge& b, Limits const& limits) {
    b.stdin_open = false;
    b.ended = true;
    // Its input is closed there, once its tree is listed.
    if (b.child) b.child->kill_tree(limits.kill_grace);
    return std::move(b.child);
}

} // namespace

void set_limits(Limits value) {
    auto& b = bridge();
    std::lock_guard lock(b.limits_mutex);
    b.limits = value;
}

Limits limits() {
    auto& b = bridge();
    std::lock_guard lock(b.limits_mutex);
    return b.limits;
}

Status start() {
    auto& b = bridge();
    {
        std::lock_guard lock(b.mutex);
        if (b.state == "ready") return {};
    }
    std::lock_guard starting(b.start_mutex);
    {
        std::lock_guard lock(b.mutex);
        if (b.state == "ready") return {};
    }
    stop();
    auto const bounds = limits();
    std::uint64_t generation;
    std::string token;
    {
        std::lock_guard lock(b.mutex);
        generation = ++b.generation;
        b.ended = false;
        b.state = "starting";
        b.error.reset();
        token = b.token;
    }
    auto started = run_start(bounds, generation, token);
    if (started) return {};
    std::string text;
    std::unique_ptr<proc::Supervised> ended;
    {
        std::lock_guard lock(b.mutex);
        b.state = "error";
        text = b.error && !b.error->empty() ? fmt::format("{} ({})", started.error(), *b.error) : started.error();
        b.error = text;
        ended = end_child_locked(b, bounds);
    }
    return fail(text);
}

std::vector<Json> list_tools() {
    if (auto started = start(); !started) {
        logging::warn(logging::Target::BROWSER, "[browser] no se pudo iniciar Playwright MCP: {}", started.error());
        return {};
    }
    auto& b = bridge();
    std::lock_guard lock(b.mutex);
    return strip_tool_prefix(b.tools);
}

Result<Json> call_tool(std::string const& name, Json const& arguments) {
    if (auto started = start(); !started) return fail(started.error());
    Json params = {{"arguments", arguments}, {"name", tool_name(name)}};
    return request("tools/call", std::move(params), limits().call);
}

void stop() {
    auto& b = bridge();
    auto const bounds = limits();
    std::unique_ptr<proc::Supervised> ended;
    {
        std::lock_guard lock(b.mutex);
        ended = end_child_locked(b, bounds);
        b.state = "off";
        b.tools.clear();
        fail_pending(b);
    }
}

void configure(std::string const& token) {
    auto& b = bridge();
    bool running;
    {
        std::lock_guard lock(b.mutex);
        if (b.token == token) return;
        b.token = token;
        running = b.child != nullptr;
    }
    if (running) stop();
}

BridgeState bridge_state() {
    auto& b = bridge();
    std::lock_guard lock(b.mutex);
    return {b.state, b.error, b.tools.size()};
}

std::string tool_name(std::string const& name) {
    auto& b = bridge();
    std::lock_guard lock(b.mutex);
    for (auto const& tool : b.tools) {
        auto held = tool.is_object() ? tool.find("name") : tool.end();
        if (held != tool.end() && held->is_string() && held->get<std::string>() == name) return name;
    }
    return "browser_" + name;
}

std::vector<Json> strip_tool_prefix(std::vector<Json> const& tools) {
    constexpr std::string_view PREFIX = "browser_";
    std::vector<Json> stripped;
    stripped.reserve(tools.size());
    for (auto tool : tools) {
        if (tool.is_object()) {
            auto name = tool.find("name");
            std::string text = name != tool.end() && name->is_string() ? name->get<std::string>() : "";
            if (text.starts_with(PREFIX)) text.erase(0, PREFIX.size());
            tool["name"] = text;
        }
        stripped.push_back(std::move(tool));
    }
    return stripped;
}

} // namespace desktop::browser
