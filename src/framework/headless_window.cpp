#include "framework/headless_window.h"

#include "framework/runtime.h"
#include "framework/window.h"

#include <mutex>
#include <string>

namespace framework {
namespace {

class HeadlessWindow final : public Window {
public:
    HeadlessWindow(Runtime& runtime, bool visible) : m_runtime(runtime), m_title(runtime.config().title), m_visible(visible) {}

    std::string label() const override { return "main"; }
    void show() override { set([](HeadlessWindow& w) { w.m_visible = true; }); }
    void hide() override {
        set([](HeadlessWindow& w) {
            w.m_visible = false;
            w.m_focused = false;
        });
    }
    void focus() override {
        set([](HeadlessWindow& w) {
            w.m_visible = true;
            w.m_minimized = false;
            w.m_focused = true;
        });
    }
    void unminimize() override { set([](HeadlessWindow& w) { w.m_minimized = false; }); }
    void destroy() override {
        {
            std::lock_guard lock(m_mutex);
            if (m_destroyed) return;
            m_destroyed = true;
            m_visible = m_focused = false;
        }
        // As the GTK window's destroy signal does, on the main thread.
        m_runtime.on_main([&runtime = m_runtime] { runtime.window_destroyed("main"); });
    }
    void set_title(std::string title) override {
        set([&title](HeadlessWindow& w) { w.m_title = std::move(title); });
    }
    void request_attention(bool critical) override {
        set([critical](HeadlessWindow& w) { w.m_attention = critical; });
    }
    void set_zoom(double factor) override {
        if (!(factor > 0)) return;
        set([factor](HeadlessWindow& w) { w.m_zoom = factor; });
    }
    bool is_visible() override { return get(&HeadlessWindow::m_visible); }
    bool is_focused() override { return get(&HeadlessWindow::m_focused); }
    bool is_minimized() override { return get(&HeadlessWindow::m_minimized); }
    bool in_front() override { return false; }
    std::string title() override { return get(&HeadlessWindow::m_title); }

private:
    // A destroyed window ignores every change, as the real one does once its widgets are gone.
    template <class F>
    void set(F change) {
        std::lock_guard lock(m_mutex);
        if (!m_destroyed) change(*this);
    }
    template <class T>
    T get(T HeadlessWindow::*field) {
        std::lock_guard lock(m_mutex);
        return this->*field;
    }

    Runtime& m_runtime;
    std::mutex m_mutex;
    std::string m_title;
    bool m_visible;
    bool m_focused = false;
    bool m_minimized = false;
    bool m_attention = false;
    double m_zoom = 1;
    bool m_destroyed = false;
};

} // namespace

std::shared_ptr<Window> create_headless_window(Runtime& runtime) {
    return std::make_shared<HeadlessWindow>(runtime, !runtime.config().hidden);
}

} // namespace framework
