// The AT-SPI2 backend's tree queries. It speaks D-Bus directly (calls.h) because libatspi keeps one
// process-wide connection, is not thread-safe and gives up on calls after 0.8 s, while each worker here
// needs a connection of its own that an abandoned worker, still inside a call, shares with nobody.

#include "base/log.h"
#include "base/text.h"
#include "desktop/uia/atspi/calls.h"
#include "desktop/uia/atspi/mapping.h"
#include "desktop/uia/texts.h"
#include "desktop/uia/uia.h"
#include "desktop/win/win.h"

#include <gio/gio.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace desktop::uia {

namespace atspi {
namespace {

Bounds intersect(Bounds a, Bounds b) {
    std::int64_t left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    std::int64_t right = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
    return Bounds{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                  static_cast<std::int32_t>(std::max<std::int64_t>(0, right - left)),
                  static_cast<std::int32_t>(std::max<std::int64_t>(0, bottom - top))};
}

bool overlaps(Bounds element, Bounds clip) {
    if (element.width <= 0 || element.height <= 0) {
        return element.x >= clip.x && element.y >= clip.y && element.x < std::int64_t{clip.x} + clip.width &&
               element.y < std::int64_t{clip.y} + clip.height;
    }
    Bounds both = intersect(element, clip);
    return both.width > 0 && both.height > 0;
}

std::uint64_t states_of(GVariant* array) {
    std::uint64_t states = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    guint32 word = 0;
    int index = 0;
    while (g_variant_iter_next(&iter, "u", &word)) {
        if (index < 2) states |= std::uint64_t{word} << (32 * index);
        ++index;
    }
    return states;
}

std::vector<std::string> strings_of(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    gchar const* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
    return out;
}

class Tree final : public AccessTree {
public:
    static Result<std::unique_ptr<AccessTree>> create(Timings const& timings) {
        std::unique_ptr<Tree> tree(new Tree(timings));
        if (auto opened = tree->open(); !opened) return fail(opened.error());
        return std::unique_ptr<AccessTree>(std::move(tree));
    }

    ~Tree() override {
        if (m_calls.bus() && m_state_events) g_dbus_connection_signal_unsubscribe(m_calls.bus(), m_state_events);
    }

    void begin_job() override {
        m_apps.clear();
        m_partial.clear();
        m_clips.clear();
        m_calls.begin_job();
    }

    void end_job() override { m_calls.end_job(); }

    void read_briefly() override { m_calls.read_briefly(); }

    bool answering(Element const& element) override { return !m_calls.hangs().hung(element.app); }

    std::uint64_t round_trips() const override { return m_calls.round_trips(); }
    std::uint64_t round_trips_to(std::string const& app) const override { return m_calls.round_trips_to(app); }

    Result<Element> window_element(WindowId window) override {
        // A frame or a child X window stands for the top-level client holding it: only top-levels are
        // accessible windows.
        if (WindowId top = win::root_of(window); top != 0) window = top;
        auto facts = win::window_facts(window);
        if (!facts) return fail("esa ventana ya no existe");
        if (facts->pid == 0) return fail(text::NO_ACCESSIBILITY);
        auto apps = m_calls.call_one({"org.a11y.atspi.Registry", ROOT_PATH, ACCESSIBLE, "GetChildren", nullptr, "(a(so))"});
        if (!apps) return fail(apps.error());
        std::vector<std::string> names;
        GVariantIter* iter = nullptr;
        g_variant_get(apps->value, "(a(so))", &iter);
        gchar const* name = nullptr;
        gchar const* path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) names.emplace_back(name);
        g_variant_iter_free(iter);
        std::vector<Call> pids;
        for (auto const& app : names) {
            pids.push_back({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", app.c_str()), "(u)"});
        }
        auto answers = m_calls.call_all(pids);
        std::optional<Element> best;
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        bool not_answering = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!answers[i]) continue;
            guint32 pid = 0;
            g_variant_get(answers[i]->value, "(u)", &pid);
            if (pid != facts->pid) continue;
            auto kids = children(Element{names[i], ROOT_PATH});
            if (!kids) {
                not_answering = not_answering || m_calls.hangs().hung(names[i]);
                continue;
            }
            // By title; else (a message dialog is named by its kind, "Question", not by its title) a window of
            // that process lying inside the frame.
            std::vector<std::string> candidates;
            for (auto const& kid : *kids) {
                if (kid.properties.role == Role::window && kid.properties.name == facts->title) {
                    candidates.push_back(kid.element.path);
                }
            }
            bool by_title = !candidates.empty();
            if (!by_title) {
                for (auto const& kid : *kids) {
                    if (kid.properties.role == Role::window) candidates.push_back(kid.element.path);
                }
            }
            std::vector<Call> extents;
            for (auto const& candidate : candidates) extents.push_back(extents_call(names[i], candidate));
            auto got = m_calls.call_all(extents);
            for (std::size_t k = 0; k < candidates.size(); ++k) {
                std::int64_t distance = std::numeric_limits<std::int64_t>::max() - 1;
                if (got[k]) {
                    Bounds b = bounds_of(*got[k]);
                    auto const& r = facts->rect;
                    bool inside = b.width > 0 && b.height > 0 && b.x >= r.left && b.y >= r.top &&
                                  std::int64_t{b.x} + b.width <= r.right && std::int64_t{b.y} + b.height <= r.bottom;
                    if (!by_title && !inside) continue;
                    distance = std::abs(std::int64_t{b.x} - r.left) + std::abs(std::int64_t{b.y} - r.top) +
                               std::abs(std::int64_t{b.x} + b.width - r.right) +
                               std::abs(std::int64_t{b.y} + b.height - r.bottom);
                }
                if (distance < best_distance) {
                    best_distance = distance;
                    best = Element{names[i], candidates[k]};
                }
            }
        }
        // A tree that does not answer is not a window without one.
        if (!best) return fail(not_answering ? text::NOT_ANSWERING : text::NO_ACCESSIBILITY);
        return *best;
    }

    Result<Properties> properties(Element const& element) override {
        if (!load(element.app)) return fail(m_last_error);
        auto item = item_of(element);
        if (!item) return fail(item.error());
        std::vector<Node> nodes{{element, {}}};
        std::vector<Item> items{*item};
        if (auto filled = fill(nodes, items); !filled) return fail(filled.error());
        return nodes.front().properties;
    }

    Result<std::vector<Node>> children(Element const& element) override {
        if (!load(element.app)) return fail(m_last_error);
        auto parent = item_of(element);
        if (!parent) return fail(parent.error());
        auto* app = load(element.app);
        if (!app) return fail(m_last_error);
        std::vector<std::string> paths = children_paths(element.app, *app, element.path);
        if (static_cast<int>(paths.size()) != parent->child_count) {
            auto listed = m_calls.call_one({element.app, element.path, ACCESSIBLE, "GetChildren", nullptr, "(a(so))"});
            if (!listed) return fail(listed.error());
            paths.clear();
            GVariantIter* iter = nullptr;
            g_variant_get(listed->value, "(a(so))", &iter);
            gchar const* name = nullptr;
            gchar const* path = nullptr;
            while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
                if (name == element.app) paths.emplace_back(path);
            }
            g_variant_iter_free(iter);
            if (auto fetched = fetch_items(element.app, *app, paths, element.path); !fetched) return fail(fetched.error());
        }
        std::vector<Node> nodes;
        std::vector<Item> items;
        for (auto const& path : paths) {
            auto found = app->items.find(path);
            if (found == app->items.end()) continue;
            nodes.push_back({Element{element.app, path}, {}});
            items.push_back(found->second);
        }
        if (auto filled = fill(nodes, items); !filled) return fail(filled.error());
        return nodes;
    }

    Result<std::string> text(Element const& element, int max_chars) override {
        if (max_chars <= 0) return std::string{};
        auto got = m_calls.call_one({element.app, element.path, "org.a11y.atspi.Text", "GetText",
                                     g_variant_new("(ii)", 0, max_chars), "(s)"});
        if (!got) return fail(got.error());
        gchar const* text = nullptr;
        g_variant_get(got->value, "(&s)", &text);
        return std::string(base::cut_code_points(text, static_cast<std::size_t>(max_chars)));
    }

    Result<Bounds> bounds(Element const& element) override {
        auto got = m_calls.call_one(extents_call(element.app, element.path));
        if (!got) return fail(got.error());
        return bounds_of(*got);
    }

    std::optional<Point> clickable_point(Element const&) override { return std::nullopt; }

    Result<Properties> current(Element const& element) override {
        auto item = acting_item(element);
        if (!item) return fail(item.error());
        std::vector<Node> nodes{{element, {}}};
        std::vector<Item> items{*item};
        if (auto filled = fill(nodes, items, Purpose::action); !filled) return fail(filled.error());
        return nodes.front().properties;
    }

    std::optional<CallOutcome> call(Element const& element, Method method) override {
        auto item = item_of(element);
        if (!item) return std::nullopt;
        if (disabled(*item)) return CallOutcome{CallOutcome::failed, DISABLED};
        if (method == Method::select && (item->role == 35 || item->role == 8 || item->role == 45)) {
            // A menu's selection only highlights its item (GTK3 combo boxes): the item's own action chooses it.
            return action_call(element, {"click", "activate", "press"});
        }
        if (method == Method::select) {
            // The Selection interface of the parent, by the element's index in it.
            std::string parent_at = parent_path(element);
            if (parent_at.empty()) return std::nullopt;
            auto parent = item_of(Element{element.app, parent_at});
            if (!parent || !parent->offers("org.a11y.atspi.Selection")) return action_call(element, {"activate"});
            auto index = m_calls.call_one({element.app, element.path, ACCESSIBLE, "GetIndexInParent", nullptr, "(i)"});
            if (!index) return std::nullopt;
            gint32 at = 0;
            g_variant_get(index->value, "(i)", &at);
            return m_calls.bounded({element.app, parent_at, "org.a11y.atspi.Selection", "SelectChild", g_variant_new("(i)", at), "(b)"},
                                   Calls::Answers::after_running);
        }
        switch (method) {
        case Method::invoke: return action_call(element, {"click", "press", "activate", "jump"});
        case Method::toggle: return action_call(element, {"toggle", "click", "press", "activate"});
        case Method::expand: return action_call(element, {"expand", "expand or contract", "press", "activate"});
        case Method::collapse: return action_call(element, {"collapse", "expand or contract", "press", "activate"});
        case Method::default_action: return action_call(element, {});
        case Method::select: break;
        }
        return std::nullopt;
    }

    std::optional<CallOutcome> set_text(Element const& element, std::string const& text) override {
        auto item = item_of(element);
        if (!item || !item->offers("org.a11y.atspi.EditableText")) return std::nullopt;
        if (disabled(*item)) return CallOutcome{CallOutcome::failed, DISABLED};
        return m_calls.bounded({element.app, element.path, "org.a11y.atspi.EditableText", "SetTextContents",
                                g_variant_new("(s)", text.c_str()), "(b)"},
                               Calls::Answers::after_running);
    }

    std::optional<std::string> value_text(Element const& element) override {
        auto item = item_of(element);
        if (!item) return std::nullopt;
        if (item->offers("org.a11y.atspi.EditableText") && item->role != ROLE_PASSWORD_TEXT) {
            auto got = m_calls.call_one({element.app, element.path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
            if (!got) return std::nullopt;
            gchar const* text = nullptr;
            g_variant_get(got->value, "(&s)", &text);
            return std::string(text);
        }
        return std::nullopt;
    }

    Status focus(Element const& element) override {
        if (auto item = item_of(element); item && disabled(*item)) return fail("la app no dejó poner el foco en ese elemento");
        auto got = m_calls.call_one({element.app, element.path, "org.a11y.atspi.Component", "GrabFocus", nullptr, "(b)", true});
        if (!got) return fail(m_calls.hangs().hung(element.app) ? got.error() : "la app no dejó poner el foco en ese elemento");
        gboolean done = FALSE;
        g_variant_get(got->value, "(b)", &done);
        if (!done) return fail("la app no dejó poner el foco en ese elemento");
        return {};
    }

    std::optional<Element> parent(Element const& element) override {
        auto path = parent_path(element);
        if (path.empty() || path == ROOT_PATH) return std::nullopt;
        return Element{element.app, path};
    }

    // The element's own vertical scroll bar (a child with the Value interface), moved by its minimum
    // increment (1% of its range when it names none) or by a tenth of its range, clamped to the range:
    // AT-SPI gives no page size.
    std::optional<bool> scroll(Element const& element, ScrollRequest request) override {
        auto kids = children(element);
        if (!kids) return std::nullopt;
        auto* app = load(element.app);
        if (!app) return std::nullopt;
        for (auto const& kid : *kids) {
            auto found = app->items.find(kid.element.path);
            if (found == app->items.end()) continue;
            auto const& item = found->second;
            if (item.role != 48 || !item.has(29) || !item.offers("org.a11y.atspi.Value")) continue;
            auto read = [&](char const* property) -> std::optional<double> {
                auto got = m_calls.call_one({element.app, kid.element.path, "org.freedesktop.DBus.Properties", "Get",
                                             g_variant_new("(ss)", "org.a11y.atspi.Value", property), "(v)"});
                if (!got) return std::nullopt;
                GVariant* boxed = nullptr;
                g_variant_get(got->value, "(v)", &boxed);
                std::optional<double> out;
                if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(boxed);
                g_variant_unref(boxed);
                return out;
            };
            auto low = read("MinimumValue"), high = read("MaximumValue"), step = read("MinimumIncrement"),
                 now = read("CurrentValue");
            if (!low || !high || !now) return false;
            double range = *high - *low;
            double amount = request.page ? range / 10 : (step && *step > 0 ? *step : range / 100);
            double wanted = std::clamp(*now + (request.down ? amount : -amount), *low, *high);
            auto set = m_calls.call_one({element.app, kid.element.path, "org.freedesktop.DBus.Properties", "Set",
                                         g_variant_new("(ssv)", "org.a11y.atspi.Value", "CurrentValue", g_variant_new_double(wanted)),
                                         nullptr, true});
            return set.has_value();
        }
        return std::nullopt;
    }

    // The top-level accessible above the element (the application's child), matched back to the listed
    // X window of the same process and title whose frame is nearest to its extents.
    WindowId window_of(Element const& element) override {
        Element top = element;
        for (int depth = 0;; ++depth) {
            std::string path = parent_path(top);
            if (path.empty() || depth > 256) return 0;
            if (path == ROOT_PATH) break;
            top.path = path;
        }
        auto item = item_of(top);
        auto pid = m_calls.call_one({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID", g_variant_new("(s)", top.app.c_str()), "(u)"});
        auto extents = m_calls.call_one(extents_call(top.app, top.path));
        if (!item || !pid || !extents) return 0;
        guint32 process = 0;
        g_variant_get(pid->value, "(u)", &process);
        Bounds b = bounds_of(*extents);
        WindowId best = 0;
        std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
        for (auto const& info : win::list_windows()) {
            if (info.pid != process || info.title != item->name) continue;
            auto const& r = info.rect;
            std::int64_t distance = std::abs(std::int64_t{b.x} - r.left) + std::abs(std::int64_t{b.y} - r.top) +
                                    std::abs(std::int64_t{b.x} + b.width - r.right) +
                                    std::abs(std::int64_t{b.y} + b.height - r.bottom);
            if (distance < best_distance) {
                best_distance = distance;
                best = info.hwnd;
            }
        }
        return best;
    }

    void scroll_into_view(Element const& element) override {
        // ATSPI_SCROLL_ANYWHERE.
        (void)m_calls.call_one({element.app, element.path, "org.a11y.atspi.Component", "ScrollTo", g_variant_new("(u)", 6u), "(b)", true});
    }

private:
    // The bridge answers an action before the toolkit runs it, so a disabled control's refusal never comes
    // back: without this, pressing a greyed-out button would be reported as done.
    static constexpr char const* DISABLED = "el elemento está deshabilitado";
    static bool disabled(Item const& item) { return !item.has(ENABLED) && !item.has(SENSITIVE); }

    // The first action whose name (any case) is in `names` (or the first of all when empty), run bounded.
    std::optional<CallOutcome> action_call(Element const& element, std::vector<std::string> const& names) {
        auto item = item_of(element, WithActions::yes);
        if (!item || !item->actions) return std::nullopt;
        std::vector<std::string> actions;
        for (auto const& action : *item->actions) actions.push_back(lower_ascii(action));
        int index = -1;
        if (names.empty()) {
            if (!actions.empty()) index = 0;
        } else {
            for (auto const& wanted : names) {
                auto found = std::find(actions.begin(), actions.end(), wanted);
                if (found != actions.end()) {
                    index = static_cast<int>(found - actions.begin());
                    break;
                }
            }
        }
        if (index < 0) return std::nullopt;
        return m_calls.bounded({element.app, element.path, "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", index), "(b)"},
                                       Calls::Answers::before_running);
    }

    static std::string lower_ascii(std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return text;
    }

    struct App {
        std::unordered_map<std::string, Item> items;
        std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> children; // from the cache
    };

    explicit Tree(Timings const& timings) : m_calls(timings) {}

    Status open() {
        if (auto opened = m_calls.open(); !opened) return opened;
        // Subscribed before the registration, so that no state change after it is missed (see acting_item).
        m_state_events = g_dbus_connection_signal_subscribe(m_calls.bus(), nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_state_changed, this, nullptr);
        // Toolkits keep their object cache (Cache.GetItems) only while some client listens to events;
        // the registrations end with this connection.
        for (char const* event : {"object:children-changed", "object:state-changed"}) {
            (void)m_calls.call_one({"org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                                    "RegisterEvent", g_variant_new("(sass)", event, nullptr, ""), nullptr});
        }
        return {};
    }
    static Call extents_call(std::string const& app, std::string const& path) {
        return {app, path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))"};
    }

    static Bounds bounds_of(Variant const& reply) {
        gint32 x = 0, y = 0, w = 0, h = 0;
        g_variant_get(reply.value, "((iiii))", &x, &y, &w, &h);
        return Bounds{x, y, w, h};
    }

    // The application's cache, read once per job: role, name, states and interfaces of every object it
    // caches, in one call.
    App* load(std::string const& app_name) {
        if (auto found = m_apps.find(app_name); found != m_apps.end()) return &found->second;
        auto got = m_calls.call_one({app_name, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", nullptr, nullptr});
        if (!got) {
            if (m_calls.hangs().hung(app_name)) {
                m_last_error = got.error();
                return nullptr;
            }
            // No cache (yet): every object is then read on its own.
            return &m_apps.insert_or_assign(app_name, App{}).first->second;
        }
        App app;
        GVariant* array = g_variant_get_child_value(got->value, 0);
        bool with_counts = g_variant_type_equal(g_variant_get_type(array), G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
        bool with_lists = g_variant_type_equal(g_variant_get_type(array), G_VARIANT_TYPE("a((so)(so)(so)a(so)assusau)"));
        if (with_counts || with_lists) {
            GVariantIter iter;
            g_variant_iter_init(&iter, array);
            while (GVariant* entry = g_variant_iter_next_value(&iter)) {
                Item item;
                gchar const* path = nullptr;
                gchar const* ignored = nullptr;
                gchar const* parent = nullptr;
                GVariant* self = g_variant_get_child_value(entry, 0);
                g_variant_get(self, "(&s&o)", &ignored, &path);
                GVariant* up = g_variant_get_child_value(entry, 2);
                g_variant_get(up, "(&s&o)", &ignored, &parent);
                item.parent = parent;
                int index = -1;
                std::size_t next = 3;
                if (with_counts) {
                    GVariant* index_value = g_variant_get_child_value(entry, 3);
                    GVariant* count_value = g_variant_get_child_value(entry, 4);
                    index = g_variant_get_int32(index_value);
                    item.child_count = g_variant_get_int32(count_value);
                    g_variant_unref(index_value);
                    g_variant_unref(count_value);
                    next = 5;
                } else {
                    GVariant* list = g_variant_get_child_value(entry, 3);
                    item.child_count = static_cast<int>(g_variant_n_children(list));
                    g_variant_unref(list);
                    next = 4;
                }
                GVariant* interfaces = g_variant_get_child_value(entry, next);
                item.interfaces = strings_of(interfaces);
                GVariant* name = g_variant_get_child_value(entry, next + 1);
                item.name = g_variant_get_string(name, nullptr);
                GVariant* role = g_variant_get_child_value(entry, next + 2);
                item.role = g_variant_get_uint32(role);
                GVariant* states = g_variant_get_child_value(entry, next + 4);
                item.states = states_of(states);
                for (GVariant* v : {self, up, interfaces, name, role, states, entry}) g_variant_unref(v);
                app.children[item.parent].emplace_back(index, path);
                remember_kind(app_name, path, item);
                app.items.insert_or_assign(path, std::move(item));
            }
        }
        g_variant_unref(array);
        for (auto& [parent, list] : app.children) std::stable_sort(list.begin(), list.end());
        return &m_apps.insert_or_assign(app_name, std::move(app)).first->second;
    }

    std::vector<std::string> children_paths(std::string const&, App& app, std::string const& parent) {
        std::vector<std::string> out;
        if (auto found = app.children.find(parent); found != app.children.end()) {
            for (auto const& [index, path] : found->second) out.push_back(path);
        }
        return out;
    }

    // Objects the cache leaves out (the cells of a tree view, say) are read one by one, in one batch.
    // With the actions (for an action on the element) in the same wait, in place of the child count.
    enum class WithActions { no, yes };
    Status fetch_items(std::string const& app_name, App& app, std::vector<std::string> const& paths,
                       std::string const& parent, WithActions with_actions = WithActions::no) {
        std::vector<std::string> missing;
        for (auto const& path : paths) {
            if (!app.items.contains(path)) missing.push_back(path);
        }
        if (missing.empty()) return {};
        std::vector<Call> calls;
        for (auto const& path : missing) {
            calls.push_back({app_name, path, ACCESSIBLE, "GetRole", nullptr, "(u)"});
            calls.push_back({app_name, path, ACCESSIBLE, "GetState", nullptr, "(au)"});
            calls.push_back({app_name, path, ACCESSIBLE, "GetInterfaces", nullptr, "(as)"});
            calls.push_back({app_name, path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", ACCESSIBLE, "Name"), "(v)"});
            if (with_actions == WithActions::yes) {
                calls.push_back({app_name, path, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
            } else {
                calls.push_back({app_name, path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", ACCESSIBLE, "ChildCount"), "(v)"});
            }
        }
        auto got = m_calls.call_all(calls);
        for (std::size_t i = 0; i < missing.size(); ++i) {
            auto* r = &got[i * 5];
            if (!r[0]) {
                if (m_calls.hangs().hung(app_name)) return fail(r[0].error());
                continue;
            }
            Item item;
            item.parent = parent;
            g_variant_get(r[0]->value, "(u)", &item.role);
            if (r[1]) {
                GVariant* states = g_variant_get_child_value(r[1]->value, 0);
                item.states = states_of(states);
                g_variant_unref(states);
            }
            if (r[2]) {
                GVariant* list = g_variant_get_child_value(r[2]->value, 0);
                item.interfaces = strings_of(list);
                g_variant_unref(list);
            }
            if (r[3]) {
                GVariant* boxed = nullptr;
                g_variant_get(r[3]->value, "(v)", &boxed);
                if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) item.name = g_variant_get_string(boxed, nullptr);
                g_variant_unref(boxed);
            }
            if (with_actions == WithActions::yes) {
                // An object without the interface answers an error: no actions.
                item.actions = r[4] ? actions_of(*r[4]) : std::vector<std::string>{};
            } else if (r[4]) {
                GVariant* boxed = nullptr;
                g_variant_get(r[4]->value, "(v)", &boxed);
                if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) item.child_count = g_variant_get_int32(boxed);
                g_variant_unref(boxed);
            }
            remember_kind(app_name, missing[i], item);
            app.items.insert_or_assign(missing[i], std::move(item));
        }
        return {};
    }

    // The parent's object path ("" when unknown). Objects outside the application's cache (the cells of
    // a tree view) were read one by one without it: it is then asked for and kept.
    std::string parent_path(Element const& element) {
        auto item = item_of(element);
        if (!item) return {};
        if (!item->parent.empty()) return item->parent;
        auto got = m_calls.call_one({element.app, element.path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", ACCESSIBLE, "Parent"), "(v)"});
        if (!got) return {};
        GVariant* boxed = nullptr;
        g_variant_get(got->value, "(v)", &boxed);
        std::string path;
        if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("(so)"))) {
            gchar const* name = nullptr;
            gchar const* object = nullptr;
            g_variant_get(boxed, "(&s&o)", &name, &object);
            if (name == element.app) path = object;
        }
        g_variant_unref(boxed);
        if (auto* app = known(element.app); app && !path.empty()) {
            if (auto found = app->items.find(element.path); found != app->items.end()) found->second.parent = path;
        }
        return path;
    }

    // The application's objects known in this job: its whole cache once something read it, else those
    // read one by one.
    App* known(std::string const& app_name) {
        if (auto found = m_apps.find(app_name); found != m_apps.end()) return &found->second;
        if (auto found = m_partial.find(app_name); found != m_partial.end()) return &found->second;
        return nullptr;
    }

    // An action on one element reads that element alone: the whole cache of a large application would
    // cost more than the action itself.
    Result<Item> item_of(Element const& element, WithActions with_actions = WithActions::no) {
        auto found_app = m_apps.find(element.app);
        App* app = found_app != m_apps.end() ? &found_app->second : &m_partial[element.app];
        if (auto found = app->items.find(element.path); found != app->items.end()) {
            auto& item = found->second;
            if (with_actions == WithActions::yes && !item.actions) {
                item.actions = std::vector<std::string>{};
                if (item.offers("org.a11y.atspi.Action")) {
                    auto got = m_calls.call_one({element.app, element.path, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
                    if (got) item.actions = actions_of(*got);
                }
            }
            return item;
        }
        std::string parent;
        if (auto fetched = fetch_items(element.app, *app, {element.path}, parent, with_actions); !fetched) {
            return fail(fetched.error());
        }
        if (auto found = app->items.find(element.path); found != app->items.end()) return found->second;
        return fail(m_calls.hangs().hung(element.app) ? text::NOT_ANSWERING : text::GONE);
    }

    // An element about to be acted on. Its role, interfaces, name and action names do not change while it
    // lives, and its states are kept current by the application's state-change events: an element met
    // before, of an application that answered a moment ago, needs no read at all. Otherwise (and for one
    // that expands, whose choice between expanding and collapsing is not left to an event) its states and
    // action names are read now, in one wait.
    Result<Item> acting_item(Element const& element) {
        auto found_app = m_apps.find(element.app);
        App* app = found_app != m_apps.end() ? &found_app->second : &m_partial[element.app];
        if (auto found = app->items.find(element.path); found != app->items.end()) return found->second;
        Item const* kind = nullptr;
        if (auto kinds = m_kinds.find(element.app); kinds != m_kinds.end()) {
            if (auto known = kinds->second.find(element.path); known != kinds->second.end()) kind = &known->second;
        }
        if (!kind) return item_of(element, WithActions::yes);
        take_events();
        bool offers_actions = kind->offers("org.a11y.atspi.Action");
        bool expands = kind->has(EXPANDABLE) || kind->role == ROLE_COMBO_BOX;
        if ((kind->actions || !offers_actions) && !expands && m_calls.hangs().answered_lately(element.app)) {
            Item item = *kind;
            if (!item.actions) item.actions = std::vector<std::string>{};
            return app->items.insert_or_assign(element.path, std::move(item)).first->second;
        }
        std::vector<Call> calls{{element.app, element.path, ACCESSIBLE, "GetState", nullptr, "(au)"}};
        if (offers_actions) {
            calls.push_back({element.app, element.path, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
        }
        auto got = m_calls.call_all(calls);
        if (!got[0]) return fail(m_calls.hangs().hung(element.app) ? text::NOT_ANSWERING : text::GONE);
        Item item = *kind;
        GVariant* states = g_variant_get_child_value(got[0]->value, 0);
        item.states = states_of(states);
        g_variant_unref(states);
        item.actions = got.size() > 1 && got[1] ? actions_of(*got[1]) : std::vector<std::string>{};
        remember_kind(element.app, element.path, item);
        return app->items.insert_or_assign(element.path, std::move(item)).first->second;
    }

    // What does not change while an object lives, and its states as last read (kept current by events),
    // kept across jobs (bounded per application). Action names once read are kept.
    void remember_kind(std::string const& app, std::string const& path, Item const& item) {
        auto& kinds = m_kinds[app];
        if (kinds.size() >= 50'000) kinds.clear();
        Item kind;
        kind.role = item.role;
        kind.interfaces = item.interfaces;
        kind.name = item.name;
        kind.states = item.states;
        kind.actions = item.actions;
        if (auto old = kinds.find(path); old != kinds.end() && !kind.actions) kind.actions = std::move(old->second.actions);
        kinds.insert_or_assign(path, std::move(kind));
    }

    // Runs the state-change events already received (and any other callback due on the worker's context).
    void take_events() {
        while (g_main_context_iteration(m_calls.context(), FALSE)) {
        }
    }

    // A state-change event: the kept states of that object follow it.
    static void on_state_changed(GDBusConnection*, gchar const* sender, gchar const* path, gchar const*,
                                 gchar const*, GVariant* parameters, gpointer data) {
        if (!sender || !path || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiva{sv})"))) return;
        auto* tree = static_cast<Tree*>(data);
        auto kinds = tree->m_kinds.find(sender);
        if (kinds == tree->m_kinds.end()) return;
        auto kind = kinds->second.find(path);
        if (kind == kinds->second.end()) return;
        gchar const* name = nullptr;
        gint32 on = 0;
        gint32 ignored = 0;
        GVariant* any = nullptr;
        GVariantIter* extra = nullptr;
        g_variant_get(parameters, "(&siiva{sv})", &name, &on, &ignored, &any, &extra);
        g_variant_unref(any);
        g_variant_iter_free(extra);
        int state = state_named(name);
        if (state < 0) return;
        if (on) {
            kind->second.states |= std::uint64_t{1} << state;
        } else {
            kind->second.states &= ~(std::uint64_t{1} << state);
        }
    }

    static std::vector<std::string> actions_of(Variant const& reply) {
        std::vector<std::string> names;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.value, "(a(sss))", &iter);
        gchar const* name = nullptr;
        gchar const* description = nullptr;
        gchar const* keys = nullptr;
        while (g_variant_iter_next(iter, "(&s&s&s)", &name, &description, &keys)) names.emplace_back(name);
        g_variant_iter_free(iter);
        return names;
    }

    std::uint32_t role_of_path(std::string const& app_name, std::string const& path) {
        if (path.empty()) return 0;
        if (!m_apps.contains(app_name)) {
            auto item = item_of(Element{app_name, path});
            return item ? item->role : 0;
        }
        auto* app = load(app_name);
        if (!app) return 0;
        auto found = app->items.find(path);
        return found == app->items.end() ? 0 : found->second.role;
    }

    // The visible part of the screen an element of `path` can show in: the extents of every viewport
    // and scroll pane above it, intersected; none when there is none (SHOWING alone then decides).
    std::optional<Bounds> clip_of(std::string const& app_name, std::string const& path, int depth = 0) {
        std::string key = app_name + "\n" + path;
        if (auto found = m_clips.find(key); found != m_clips.end()) return found->second;
        std::optional<Bounds> clip;
        auto* app = load(app_name);
        if (app && depth < 64) {
            auto found = app->items.find(path);
            if (found != app->items.end() && !found->second.parent.empty() && found->second.parent != ROOT_PATH) {
                std::string const parent = found->second.parent;
                clip = clip_of(app_name, parent, depth + 1);
                if (clips_children(role_of_path(app_name, parent))) {
                    if (auto extents = m_calls.call_one(extents_call(app_name, parent))) {
                        Bounds own = bounds_of(*extents);
                        clip = clip ? intersect(*clip, own) : own;
                    }
                }
            }
        }
        m_clips.insert_or_assign(key, clip);
        return clip;
    }

    // Everything the cache does not hold, for a batch of elements in one wait: values, range values,
    // action names, and the extents of those below a scrolled area.
    // An action needs the element's patterns and action names, read now, but none of its values.
    enum class Purpose { snapshot, action };
    Status fill(std::vector<Node>& nodes, std::vector<Item> const& items, Purpose purpose = Purpose::snapshot) {
        struct Want {
            std::size_t node;
            enum Kind { value, range, actions, extents } kind;
        };
        std::vector<Call> calls;
        std::vector<Want> wants;
        std::vector<std::optional<Bounds>> clips(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            auto const& element = nodes[i].element;
            auto const& item = items[i];
            // Only a table cell's or row's role depends on its parent.
            bool cell = item.role == 56 || item.role == 90;
            std::string parent = item.parent.empty() && cell ? parent_path(element) : item.parent;
            nodes[i].properties = base_properties(item, cell ? role_of_path(element.app, parent) : 0);
            auto& p = nodes[i].properties;
            bool action = purpose == Purpose::action;
            if (!action && p.has_value && !*p.password) {
                calls.push_back({element.app, element.path, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
                wants.push_back({i, Want::value});
            }
            if (!action && p.has_range_value) {
                calls.push_back({element.app, element.path, "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"), "(v)"});
                wants.push_back({i, Want::range});
            }
            // Invoke decides only whether an element without name, value or other pattern gets a line (the
            // actions read their methods anew), and reading action names costs a call per element.
            bool decides_line = base::trim(item.name).empty() && !p.has_value && !p.has_range_value && !p.has_toggle &&
                                !p.has_expand_collapse && !p.has_selection_item;
            p.has_default_action = item.offers("org.a11y.atspi.Action");
            if (action) {
                // Whether one of its actions invokes is found when calling (an element without one goes
                // on to the next method): one read less per action.
                p.has_invoke = p.has_default_action && !p.has_toggle;
            } else if (decides_line && item.offers("org.a11y.atspi.Action")) {
                calls.push_back({element.app, element.path, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
                wants.push_back({i, Want::actions});
            }
            // The off-screen test climbs every container (and needs the whole cache): only a snapshot's lines use it.
            if (!action && !*p.offscreen && item.offers("org.a11y.atspi.Component")) {
                clips[i] = clip_of(element.app, element.path);
                if (clips[i]) {
                    calls.push_back(extents_call(element.app, element.path));
                    wants.push_back({i, Want::extents});
                }
            }
        }
        auto got = m_calls.call_all(calls);
        for (std::size_t k = 0; k < wants.size(); ++k) {
            auto& p = nodes[wants[k].node].properties;
            if (!got[k]) {
                if (m_calls.hangs().hung(nodes[wants[k].node].element.app)) return fail(got[k].error());
                continue;
            }
            GVariant* reply = got[k]->value;
            switch (wants[k].kind) {
            case Want::value: {
                gchar const* text = nullptr;
                g_variant_get(reply, "(&s)", &text);
                p.value = text;
                break;
            }
            case Want::range: {
                GVariant* boxed = nullptr;
                g_variant_get(reply, "(v)", &boxed);
                if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_DOUBLE)) p.range_value = g_variant_get_double(boxed);
                g_variant_unref(boxed);
                break;
            }
            case Want::actions: {
                GVariantIter* iter = nullptr;
                g_variant_get(reply, "(a(sss))", &iter);
                gchar const* name = nullptr;
                gchar const* description = nullptr;
                gchar const* keys = nullptr;
                while (g_variant_iter_next(iter, "(&s&s&s)", &name, &description, &keys)) {
                    if (is_invoke_action(name) && !p.has_toggle) p.has_invoke = true;
                }
                g_variant_iter_free(iter);
                break;
            }
            case Want::extents:
                if (!overlaps(bounds_of(*got[k]), *clips[wants[k].node])) p.offscreen = true;
                break;
            }
        }
        return {};
    }

    Calls m_calls;
    guint m_state_events = 0;
    std::map<std::string, App> m_apps;
    std::map<std::string, App> m_partial; // objects read one by one, before any whole cache
    std::unordered_map<std::string, std::optional<Bounds>> m_clips;
    std::map<std::string, std::unordered_map<std::string, Item>> m_kinds;
    std::string m_last_error;
};

} // namespace
} // namespace atspi

Result<std::unique_ptr<AccessTree>> make_atspi_tree(Timings const& timings) { return atspi::Tree::create(timings); }

std::optional<bool> window_minimized(WindowId window) {
    if (!win::is_window(window)) return std::nullopt;
    auto info = win::window_info(window, win::foreground_window());
    if (!info) return std::nullopt;
    return info->minimized;
}

} // namespace desktop::uia