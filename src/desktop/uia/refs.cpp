#include "base/text.h"
#include "desktop/uia/detail/job.h"
#include "desktop/uia/snapshot.h"
#include "desktop/uia/texts.h"

#include <fmt/format.h>

namespace desktop::uia {

std::string register_ref(Context& context, Element element, WindowId window, ElementInfo const& info) {
    ++context.ref_counter;
    std::string ref = fmt::format("e{}", context.ref_counter);
    context.refs.insert_or_assign(ref, RefEntry{info.role, info.name, std::move(element), window});
    context.ref_order.push_back(ref);
    while (context.ref_order.size() > MAX_REFS) {
        context.refs.erase(context.ref_order.front());
        context.ref_order.pop_front();
    }
    return ref;
}

Result<RefEntry const*> lookup_ref(Context& context, std::string const& ref) {
    std::string_view key = base::trim(ref);
    while (!key.empty() && key.front() == '[') key.remove_prefix(1);
    while (!key.empty() && key.back() == ']') key.remove_suffix(1);
    key = base::trim(key);
    std::string wanted = !key.empty() && key.front() == 'e' ? std::string(key) : "e" + std::string(key);
    if (auto found = context.refs.find(wanted); found != context.refs.end()) return &found->second;
    return fail(fmt::format(fmt::runtime(text::UNKNOWN_REF), ref));
}

Result<RefEntry const*> lookup_answering_ref(Context& context, std::string const& ref) {
    auto entry = lookup_ref(context, ref);
    if (entry && !context.tree->answering((*entry)->element)) return fail(text::NOT_ANSWERING);
    return entry;
}

Result<Point> element_point(Context& context, std::string const& ref) {
    auto entry = lookup_answering_ref(context, ref);
    if (!entry) return fail(entry.error());
    if (auto point = context.tree->clickable_point((*entry)->element)) return *point;
    auto bounds = context.tree->bounds((*entry)->element);
    if (!bounds) return fail(bounds.error());
    if (bounds->width > 0 && bounds->height > 0) {
        // Halves rounded down, also left of or above the screen's origin.
        auto half = [](std::int32_t size) { return size / 2; };
        return Point{bounds->x + half(bounds->width), bounds->y + half(bounds->height)};
    }
    return fail(text::NO_POSITION);
}

Result<Point> Reader::ref_point(std::string ref) {
    return run_job<Point>([ref = std::move(ref)](Context& context) { return element_point(context, ref); });
}

} // namespace desktop::uia
