#include "base/text.h"
#include "desktop/uia/detail/job.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

namespace desktop::uia {

namespace {

constexpr std::size_t MAX_OPTIONS = 40;
constexpr std::size_t MAX_DESCENDANTS = 10'000;
constexpr int MAX_DESCENT = 64;
constexpr auto OPEN_PAUSE = std::chrono::milliseconds(250);

std::string key_of(std::string_view text) { return base::lower_case(base::trim(text)); }

// The element's descendants in tree order, bounded (a tree that lists an element below itself ends).
Status collect(AccessTree& tree, Element const& element, int depth, std::vector<Node>& out) {
    if (depth >= MAX_DESCENT) return {};
    auto children = tree.children(element);
    if (!children) return depth == 0 ? fail(children.error()) : Status{};
    for (auto& child : *children) {
        if (out.size() >= MAX_DESCENDANTS) return {};
        out.push_back(child);
        if (auto deeper = collect(tree, child.element, depth + 1, out); !deeper) return deeper;
    }
    return {};
}

} // namespace

Result<std::string> pick_option_job(Context& context, std::string const& ref, std::string const& option) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    Element list = (*entry)->element;
    auto& tree = *context.tree;
    bool opened_here = false;
    if (auto p = tree.current(list); p && p->has_expand_collapse && p->expand_state != 1) {
        auto outcome = tree.call(list, Method::expand);
        opened_here = outcome && outcome->kind == CallOutcome::finished;
        std::this_thread::sleep_for(OPEN_PAUSE);
    }
    std::string wanted = key_of(option);
    std::vector<Node> found;
    if (auto searched = collect(tree, list, 0, found); !searched) return fail(searched.error());
    std::optional<std::size_t> exact, partial;
    std::vector<std::string> options;
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto const& p = found[i].properties;
        if (!p.has_selection_item) continue;
        std::string name = p.name.value_or("");
        std::string key = key_of(name);
        if (key == wanted && !exact) {
            exact = i;
        } else if (key.find(wanted) != std::string::npos && !partial) {
            partial = i;
        }
        std::string_view trimmed = base::trim(name);
        if (options.size() < MAX_OPTIONS && !trimmed.empty()) options.emplace_back(trimmed);
    }
    auto chosen = exact ? exact : partial;
    if (!chosen) {
        if (opened_here) (void)tree.call(list, Method::collapse);
        if (options.empty()) return fail(fmt::format("no encontré opciones en «{}»", option));
        return fail(fmt::format("no hay una opción «{}». Las opciones son: {}", option, fmt::join(options, " | ")));
    }
    Element const& item = found[*chosen].element;
    auto now = tree.current(item);
    std::string name = now && now->name ? *now->name : found[*chosen].properties.name.value_or("");
    if (auto selected = tree.call(item, Method::select); selected && selected->kind == CallOutcome::failed) {
        return fail(selected->error);
    }
    if (auto p = tree.current(list); p && p->has_expand_collapse && p->expand_state == 1) {
        (void)tree.call(list, Method::collapse);
    }
    return name;
}

Result<std::string> read_text_job(Context& context, std::string const& ref, int max_chars) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    Element element = (*entry)->element;
    auto& tree = *context.tree;
    auto p = tree.current(element);
    if (p && p->password == true) return fail("es un campo de contraseña: no leo su contenido");
    auto blank = [](std::string const& text) { return base::trim(text).empty(); };
    // A limit of 0 or less gives nothing here: AT-SPI would read an end offset of -1 as "to the end".
    if (p && p->has_text && max_chars > 0) {
        if (auto text = tree.text(element, max_chars); text && !blank(*text)) return *text;
    }
    if (p && (p->has_value || p->has_range_value)) {
        if (auto value = tree.value_text(element); value && !blank(*value)) return *value;
    }
    std::vector<Node> nodes;
    if (p) nodes.push_back({element, *p});
    if (auto searched = collect(tree, element, 0, nodes); !searched) return fail(searched.error());
    std::vector<std::string> names;
    for (auto const& node : nodes) {
        std::string_view name = base::trim(node.properties.name.value_or(""));
        if (name.empty() || (!names.empty() && names.back() == name)) continue;
        names.emplace_back(name);
    }
    std::string joined = fmt::format("{}", fmt::join(names, "\n"));
    if (max_chars <= 0) return std::string{};
    return std::string(base::cut_code_points(joined, static_cast<std::size_t>(max_chars)));
}

Result<bool> scroll_job(Context& context, std::string const& ref, ScrollRequest request) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    std::optional<Element> at = (*entry)->element;
    for (int visited = 0; visited < 6 && at; ++visited) {
        if (context.tree->scroll(*at, request) == true) return true;
        at = context.tree->parent(*at);
    }
    return false;
}

Result<bool> Reader::scroll(std::string ref, ScrollRequest request) {
    return run_job<bool>([ref = std::move(ref), request](Context& context) {
        return scroll_job(context, ref, request);
    });
}

Result<std::string> Reader::pick_option(std::string ref, std::string option) {
    return run_job<std::string>([ref = std::move(ref), option = std::move(option)](Context& context) {
        return pick_option_job(context, ref, option);
    });
}

Result<std::string> Reader::read_text(std::string ref, int max_chars) {
    return run_job<std::string>([ref = std::move(ref), max_chars](Context& context) { return read_text_job(context, ref, max_chars); });
}

} // namespace desktop::uia
