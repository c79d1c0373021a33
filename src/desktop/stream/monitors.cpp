#include "desktop/stream/stream.h"
#include "x11/x11.h"

#include "desktop/stream/xext.h"

#include <algorithm>
#include <tuple>

namespace desktop::stream {

void sort_monitors(std::vector<Monitor>& monitors) {
    std::stable_sort(monitors.begin(), monitors.end(), [](Monitor const& a, Monitor const& b) {
        return std::tuple(!a.primary, a.rect.x, a.rect.y) < std::tuple(!b.primary, b.rect.x, b.rect.y);
    });
    for (std::size_t i = 0; i < monitors.size(); ++i) monitors[i].index = std::uint32_t(i);
}

std::vector<Monitor> list_monitors() {
    auto x = x11::Connection::open();
    if (!x) return {};
    std::vector<Monitor> monitors;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(x->display(), &event_base, &error_base) && XRRQueryVersion(x->display(), &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        int errors = x->errors();
        XRRMonitorInfo* list = XRRGetMonitors(x->display(), x->root(), True, &count);
        if (list && x->errors() == errors) {
            for (int i = 0; i < count; ++i) {
                auto const& m = list[i];
                if (m.width <= 0 || m.height <= 0) continue;
                monitors.push_back({0, Area{m.x, m.y, m.width, m.height}, std::uint64_t(m.name), m.primary != 0});
            }
        }
        if (list) XRRFreeMonitors(list);
    }
    if (monitors.empty()) {
        XWindowAttributes root;
        if (x->lost() || !XGetWindowAttributes(x->display(), x->root(), &root)) return {};
        monitors.push_back({0, Area{0, 0, root.width, root.height}, 0, true});
    }
    // X servers without a primary output (Xvfb, many single-screen set-ups) mark none; the display list
    // always starts with a primary one, so the top-left monitor stands in.
    bool any_primary = false;
    for (auto const& m : monitors) any_primary = any_primary || m.primary;
    sort_monitors(monitors);
    if (!any_primary) monitors.front().primary = true;
    return monitors;
}

} // namespace desktop::stream
