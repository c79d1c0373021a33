#include "desktop/uia/actions.h"

#include "desktop/uia/detail/job.h"
#include "desktop/uia/texts.h"
#include "desktop/win/win.h"

#include <fmt/format.h>

#include <array>

namespace desktop::uia {

namespace {

struct Step {
    Method method;
    std::string_view reported;
};

// The methods `act` tries for a role, in order; `expand` stands for expand or collapse.
std::vector<Method> order_for(std::string_view role) {
    using M = Method;
    if (role == "tabitem" || role == "radiobutton" || role == "listitem" || role == "treeitem" || role == "dataitem") {
        return {M::select, M::toggle, M::invoke, M::expand, M::default_action};
    }
    if (role == "checkbox") return {M::toggle, M::invoke, M::default_action};
    if (role == "combobox" || role == "splitbutton") return {M::expand, M::invoke, M::default_action};
    if (role == "menuitem") return {M::invoke, M::expand, M::default_action};
    return {M::invoke, M::toggle, M::expand, M::select, M::default_action};
}

bool offers(Properties const& p, Method method) {
    switch (method) {
    case Method::invoke: return p.has_invoke;
    case Method::toggle: return p.has_toggle;
    case Method::select: return p.has_selection_item;
    case Method::expand:
    case Method::collapse: return p.has_expand_collapse;
    case Method::default_action: return p.has_default_action;
    }
    return false;
}

std::string_view name_of(Method method) {
    switch (method) {
    case Method::invoke: return "invoke";
    case Method::toggle: return "toggle";
    case Method::select: return "select";
    case Method::expand: return "expand";
    case Method::collapse: return "collapse";
    case Method::default_action: return "default_action";
    }
    return "";
}

} // namespace

Result<std::optional<ActReport>> act_job(Context& context, std::string const& ref) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    Element element = (*entry)->element;
    auto properties = context.tree->current(element);
    if (!properties && !context.tree->answering(element)) return fail(text::NOT_ANSWERING);
    Properties p = properties ? *properties : Properties{};
    for (Method method : order_for((*entry)->role)) {
        if (!offers(p, method)) continue;
        if (method == Method::expand && (p.expand_state == 1 || p.expand_state == 2)) method = Method::collapse;
        auto outcome = context.tree->call(element, method);
        if (!context.tree->answering(element)) return fail(text::NOT_ANSWERING);
        if (!outcome || outcome->kind == CallOutcome::failed) continue;
        return ActReport{std::string(name_of(method)), outcome->kind == CallOutcome::no_answer};
    }
    return std::optional<ActReport>{};
}

Result<std::optional<bool>> set_value_job(Context& context, std::string const& ref, std::string const& text) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    Element element = (*entry)->element;
    auto properties = context.tree->current(element);
    if (!properties && !context.tree->answering(element)) return fail(text::NOT_ANSWERING);
    if (!properties || !properties->has_value) return std::optional<bool>{};
    if (properties->read_only == true) return std::optional<bool>{};
    // The bus cannot carry U+0000: a value cut there would be reported as set.
    if (text.find('\0') != std::string::npos) return std::optional<bool>{};
    auto outcome = context.tree->set_text(element, text);
    if (!context.tree->answering(element)) return fail(text::NOT_ANSWERING);
    if (!outcome || outcome->kind == CallOutcome::failed) return std::optional<bool>{};
    return std::optional<bool>(outcome->kind == CallOutcome::finished);
}

std::optional<std::string> read_value_job(Context& context, std::string const& ref) {
    auto entry = lookup_ref(context, ref);
    if (!entry) return std::nullopt;
    return context.tree->value_text((*entry)->element);
}

std::string describe_ref_job(Context& context, std::string const& ref) {
    auto entry = lookup_ref(context, ref);
    if (!entry) return "";
    if ((*entry)->name.empty()) return (*entry)->role;
    return fmt::format("{} «{}»", (*entry)->role, (*entry)->name);
}

Result<WindowId> ref_window_job(Context& context, std::string const& ref) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    WindowId own = context.tree->window_of((*entry)->element);
    return own ? own : (*entry)->hwnd;
}

Status focus_ref_job(Context& context, std::string const& ref) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    return context.tree->focus((*entry)->element);
}

void scroll_into_view_job(Context& context, std::string const& ref) {
    auto entry = lookup_ref(context, ref);
    if (entry) context.tree->scroll_into_view((*entry)->element);
}

Result<std::optional<ActReport>> Reader::act(std::string ref) {
    return run_job<std::optional<ActReport>>([ref = std::move(ref)](Context& context) { return act_job(context, ref); });
}

Result<std::optional<bool>> Reader::set_value(std::string ref, std::string text) {
    return run_job<std::optional<bool>>([ref = std::move(ref), text = std::move(text)](Context& context) {
        return set_value_job(context, ref, text);
    });
}

std::optional<std::string> Reader::read_value(std::string ref) {
    auto got = run_job<std::optional<std::string>>([ref = std::move(ref)](Context& context) -> Result<std::optional<std::string>> {
        return read_value_job(context, ref);
    });
    return got ? *got : std::nullopt;
}

Result<std::string> Reader::describe_ref(std::string ref) {
    return run_job<std::string>([ref = std::move(ref)](Context& context) -> Result<std::string> { return describe_ref_job(context, ref); });
}

Result<WindowId> Reader::ref_window(std::string ref) {
    return run_job<WindowId>([ref = std::move(ref)](Context& context) { return ref_window_job(context, ref); });
}

Status Reader::focus_ref(std::string ref) {
    auto got = run_job<bool>([ref = std::move(ref)](Context& context) -> Result<bool> {
        auto focused = focus_ref_job(context, ref);
        if (!focused) return fail(focused.error());
        return true;
    });
    if (!got) return fail(got.error());
    return {};
}

Status Reader::scroll_into_view(std::string ref) {
    auto got = run_job<bool>([ref = std::move(ref)](Context& context) -> Result<bool> {
        scroll_into_view_job(context, ref);
        return true;
    });
    if (!got) return fail(got.error());
    return {};
}

Result<bool> Reader::close_window(WindowId window) {
    // The window manager's close request, as the close button makes it: the application may still ask to
    // save, and the window is never destroyed nor its client killed.
    return run_job<bool>([window](Context&) { return win::close_window(window); });
}

} // namespace desktop::uia
