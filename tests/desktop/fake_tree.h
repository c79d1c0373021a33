#pragma once

// An accessibility tree in memory, for the reader's protocol, reference and snapshot tests. The test
// keeps the World and changes its knobs while workers use trees made from it.

#include "desktop/uia/tree.h"
#include "desktop/uia/uia.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace desktop_test {

using desktop::uia::Bounds;
using desktop::uia::Element;
using desktop::uia::Node;
using desktop::uia::Point;
using desktop::uia::Properties;
using desktop::uia::Role;

struct FakeElement {
    Properties properties;
    // What each state-changing call gives (absent: finished); the calls made are in World::calls_made.
    std::map<desktop::uia::Method, desktop::uia::CallOutcome> outcomes;
    std::optional<desktop::uia::CallOutcome> set_outcome;
    std::optional<std::string> value;
    std::optional<std::string> focus_error;
    desktop::uia::WindowId window = 0;
    std::optional<bool> scrolls; // none: no scroll bar of its own
    std::vector<std::string> children; // paths
    std::string text;
    std::optional<Bounds> bounds;
    std::optional<Point> clickable;
};

struct World {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, FakeElement> elements;
    std::map<desktop::uia::WindowId, std::string> windows;
    // Knobs.
    bool hang = false;                        // every call waits until released
    std::optional<std::string> fail_calls;    // every call fails with this text
    std::optional<std::string> init_failure;  // making a tree fails with this text
    // Counters.
    std::vector<std::string> calls_made; // "<path> <method>", "<path> set <text>", "<path> focus", ...
    int inits = 0;
    int calls = 0;
    int hanging = 0;                          // calls waiting now

    void release() {
        std::lock_guard lock(mutex);
        hang = false;
        changed.notify_all();
    }
    // Waits until some call hangs (or a second has passed).
    bool wait_hanging() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return hanging > 0; });
    }

    FakeElement& add(std::string const& path, Properties properties, std::string const& parent = "") {
        auto& e = elements[path];
        e.properties = std::move(properties);
        if (!parent.empty()) elements[parent].children.push_back(path);
        return e;
    }
};

class FakeTree final : public desktop::uia::AccessTree {
public:
    explicit FakeTree(std::shared_ptr<World> world) : m_world(std::move(world)) {}

    Result<Element> window_element(desktop::uia::WindowId window) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        auto found = m_world->windows.find(window);
        if (found == m_world->windows.end()) return fail("esa ventana no expone accesibilidad (AT-SPI)");
        return Element{"fake", found->second};
    }
    Result<Properties> properties(Element const& element) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        auto found = m_world->elements.find(element.path);
        if (found == m_world->elements.end()) return fail("el elemento ya no existe");
        return found->second.properties;
    }
    Result<std::vector<Node>> children(Element const& element) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        auto found = m_world->elements.find(element.path);
        if (found == m_world->elements.end()) return fail("el elemento ya no existe");
        std::vector<Node> out;
        for (auto const& path : found->second.children) out.push_back({Element{"fake", path}, m_world->elements[path].properties});
        return out;
    }
    Result<std::string> text(Element const& element, int max_chars) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        auto const& text = m_world->elements[element.path].text;
        return text.substr(0, static_cast<std::size_t>(std::max(max_chars, 0)));
    }
    Result<Bounds> bounds(Element const& element) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        auto const& e = m_world->elements[element.path];
        if (!e.bounds) return fail("el elemento ya no existe");
        return *e.bounds;
    }
    std::optional<Point> clickable_point(Element const& element) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        return m_world->elements[element.path].clickable;
    }

    std::optional<desktop::uia::CallOutcome> call(Element const& element, desktop::uia::Method method) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        auto& e = m_world->elements[element.path];
        m_world->calls_made.push_back(element.path + " " + std::to_string(static_cast<int>(method)));
        auto found = e.outcomes.find(method);
        auto outcome = found == e.outcomes.end() ? desktop::uia::CallOutcome{} : found->second;
        // A finished expand or collapse changes the state, as the application's would.
        if (outcome.kind == desktop::uia::CallOutcome::finished && method == desktop::uia::Method::expand) e.properties.expand_state = 1;
        if (outcome.kind == desktop::uia::CallOutcome::finished && method == desktop::uia::Method::collapse) e.properties.expand_state = 0;
        return outcome;
    }
    std::optional<desktop::uia::CallOutcome> set_text(Element const& element, std::string const& text) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        auto& e = m_world->elements[element.path];
        m_world->calls_made.push_back(element.path + " set " + text.substr(0, 40));
        auto outcome = e.set_outcome.value_or(desktop::uia::CallOutcome{});
        if (outcome.kind == desktop::uia::CallOutcome::finished) e.value = text;
        return outcome;
    }
    std::optional<std::string> value_text(Element const& element) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        return m_world->elements[element.path].value;
    }
    Status focus(Element const& element) override {
        auto lock = enter();
        if (!lock) return fail(*m_world->fail_calls);
        m_world->calls_made.push_back(element.path + " focus");
        auto const& e = m_world->elements[element.path];
        if (e.focus_error) return fail(*e.focus_error);
        return {};
    }
    void scroll_into_view(Element const& element) override {
        auto lock = enter();
        if (lock) m_world->calls_made.push_back(element.path + " scroll_into_view");
    }
    std::optional<Element> parent(Element const& element) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        for (auto const& [path, e] : m_world->elements) {
            for (auto const& child : e.children) {
                if (child == element.path) return Element{"fake", path};
            }
        }
        return std::nullopt;
    }
    std::optional<bool> scroll(Element const& element, desktop::uia::ScrollRequest request) override {
        auto lock = enter();
        if (!lock) return std::nullopt;
        auto const& e = m_world->elements[element.path];
        if (e.scrolls) m_world->calls_made.push_back(element.path + " scroll " + (request.down ? "down" : "up") + (request.page ? " page" : ""));
        return e.scrolls;
    }
    desktop::uia::WindowId window_of(Element const& element) override {
        auto lock = enter();
        return lock ? m_world->elements[element.path].window : 0;
    }

    // The factory a Reader's options take.
    static auto factory(std::shared_ptr<World> world) {
        return [world](desktop::uia::Timings const&) -> Result<std::unique_ptr<desktop::uia::AccessTree>> {
            std::lock_guard lock(world->mutex);
            ++world->inits;
            if (world->init_failure) return fail(*world->init_failure);
            return std::unique_ptr<desktop::uia::AccessTree>(new FakeTree(world));
        };
    }

private:
    // The world's lock for one call, after any hang; none when calls fail.
    std::optional<std::unique_lock<std::mutex>> enter() {
        std::unique_lock lock(m_world->mutex);
        ++m_world->calls;
        if (m_world->hang) {
            ++m_world->hanging;
            m_world->changed.notify_all();
            m_world->changed.wait(lock, [&] { return !m_world->hang; });
            --m_world->hanging;
        }
        if (m_world->fail_calls) return std::nullopt;
        return std::optional<std::unique_lock<std::mutex>>(std::move(lock));
    }

    std::shared_ptr<World> m_world;
};

// Properties in one line: a role, a name, and whatever the case needs.
inline Properties props(Role role, std::string name = "") {
    Properties p;
    p.role = role;
    if (!name.empty()) p.name = std::move(name);
    p.enabled = true;
    return p;
}

} // namespace desktop_test
