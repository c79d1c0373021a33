#pragma once

// The tray icon: a StatusNotifierItem through libayatana-appindicator3 (a legacy XEmbed icon where no
// StatusNotifierWatcher runs). GTK stays inside. Main thread only; not available in headless mode.
// The runtime keeps a weak reference, which the page's "plugin:tray|is_hosted" asks.

#include "base/result.h"
#include "framework/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

struct TrayItem {
    std::string id;    // empty: a separator
    std::string label;
};

struct TrayOptions {
    std::string id;                 // the indicator's id
    std::string title;              // its title (what hosts show as the tooltip)
    std::string icon;               // a themed icon name or an absolute file path
    std::vector<TrayItem> menu;     // in order
    // The item a middle click (the indicator's secondary activation) stands for; every other click
    // opens the menu, since an indicator has no click event of its own.
    std::string secondary_item;
    // Runs on the main thread with the chosen item's id.
    std::function<void(std::string const& id)> on_item;
};

class Tray {
public:
    // Fails in headless mode or when GTK can't build the menu.
    static Result<std::shared_ptr<Tray>> create(AppHandle app, TrayOptions options);
    ~Tray();
    Tray(Tray const&) = delete;
    Tray& operator=(Tray const&) = delete;

    // Whether a host shows the icon: the indicator is registered with a StatusNotifierWatcher, or, for
    // the library's fallback icon, a legacy XEmbed tray owns the screen's _NET_SYSTEM_TRAY_S<n>
    // selection. False when neither. Main thread only.
    bool is_hosted() const;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace framework
