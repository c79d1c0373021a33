#pragma once

// The main window as the page's window operations and the core see it. All calls may come from any
// thread; the GTK implementation hops to the main thread.

#include <functional>
#include <string>

namespace framework {

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;           // present and take focus
    virtual void unminimize() = 0;
    virtual void destroy() = 0;
    virtual void set_title(std::string title) = 0;
    virtual void request_attention(bool critical) = 0;  // urgency hint; false clears it
    virtual void set_zoom(double factor) = 0;
    // State queries; these block the caller briefly while the main thread answers.
    virtual bool is_visible() = 0;
    virtual bool is_focused() = 0;
    virtual bool is_minimized() = 0;
    // Shown, focused and not minimised, as the window's own events last said; answers at once from any
    // thread, so a decision taken when something happens is not delayed behind a busy main thread.
    virtual bool in_front() = 0;
    virtual std::string title() = 0;
};

} // namespace framework
