#include "framework/gtk_window.h"

#include "base/log.h"
#include "framework/page.h"
#include "framework/plugins/plugins.h"
#include "framework/runtime.h"
#include "framework/scheme.h"
#include "framework/window.h"
#include "json/json.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <gdk/gdkx.h>
#undef Status // Xlib's macro would hide base/result.h's Status

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

namespace framework {
namespace {

constexpr std::string_view AREA = "framework";
// A query from another thread waits this long for the main thread, then answers its fallback.
constexpr auto QUERY_LIMIT = std::chrono::seconds(2);
// A web process that keeps crashing is not reloaded forever.
constexpr int MAX_RELOADS = 5;

std::string xdg_folder(char const* variable, char const* fallback_below_home) {
    if (char const* value = std::getenv(variable); value && *value == '/') return value;
    char const* home = std::getenv("HOME");
    return fmt::format("{}/{}", home && *home ? home : g_get_home_dir(), fallback_below_home);
}

Status private_folder(std::string const& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        return fail(fmt::format("No se pudo crear la carpeta {}: {}", path, std::error_code(errno, std::system_category()).message()));
    return {};
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
        g_object_unref(value);
    if (error) {
        logging::debug(AREA, "[window] bridge message not delivered: {}", error->message);
        g_error_free(error);
    }
}

// One loaded document of the web view. Messages go out in post order through one queue drained on the
// main thread; once detached (the document was replaced or the view is gone) nothing more is sent.
class WebPage final : public Page {
public:
    WebPage(Runtime& runtime, WebKitWebView* view) : m_runtime(runtime), m_view(view) {}

    std::string_view label() const override { return "main"; }
    std::string origin() const override { return std::string(scheme::ORIGIN); }

    void post(std::string message) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_detached) return;
            m_queue.push_back(std::move(message));
            if (m_flush_pending) return;
            m_flush_pending = true;
        }
        m_runtime.on_main([weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<WebPage>(weak.lock())) self->flush();
        });
    }

    // Main thread only.
    void detach() {
        std::lock_guard lock(m_mutex);
        m_detached = true;
        m_queue.clear();
    }

private:
    void flush() {
        std::deque<std::string> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_queue);
            m_flush_pending = false;
            if (m_detached) return;
        }
        for (auto const& message : batch) {
            auto script = fmt::format("window.__PELLMORANE_RECEIVE__({})", js_string_literal(message));
            webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                                nullptr, on_evaluated, nullptr);
        }
    }

    Runtime& m_runtime;
    WebKitWebView* m_view;
    std::mutex m_mutex;
    std::deque<std::string> m_queue;
    bool m_flush_pending = false;
    bool m_detached = false;
};

class GtkMainWindow final : public Window, public std::enable_shared_from_this<GtkMainWindow> {
public:
    explicit GtkMainWindow(Runtime& runtime) : m_runtime(runtime) {}

    ~GtkMainWindow() override {
        // The widgets may outlive this object at process end: no handler may reach it afterwards.
        if (m_window) g_signal_handlers_disconnect_by_data(m_window, this);
        if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
        if (m_content) {
            g_signal_handlers_disconnect_by_data(m_content, this);
            g_object_unref(m_content);
        }
    }

    Status build();

    std::string label() const override { return "main"; }
    void show() override {
        act([](GtkMainWindow& w) { gtk_widget_show(w.m_window); });
    }
    void hide() override {
        act([](GtkMainWindow& w) { gtk_widget_hide(w.m_window); });
    }
    void focus() override {
        act([](GtkMainWindow& w) {
            auto* window = GTK_WINDOW(w.m_window);
            gtk_window_deiconify(window);
            // Window managers refuse focus to a request without a real timestamp.
            guint32 time = GDK_CURRENT_TIME;
            if (GdkWindow* native = gtk_widget_get_window(w.m_window); native && GDK_IS_X11_WINDOW(native))
                time = gdk_x11_get_server_time(native);
            gtk_window_present_with_time(window, time);
        });
    }
    void unminimize() override {
        act([](GtkMainWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.m_window)); });
    }
    void destroy() override {
        act([](GtkMainWindow& w) { gtk_widget_destroy(w.m_window); });
    }
    void set_title(std::string title) override {
        act([title = std::move(title)](GtkMainWindow& w) { gtk_window_set_title(GTK_WINDOW(w.m_window), title.c_str()); });
    }
    void request_attention(bool critical) override {
        act([critical](GtkMainWindow& w) { gtk_window_set_urgency_hint(GTK_WINDOW(w.m_window), critical); });
    }
    void set_zoom(double factor) override {
        if (!std::isfinite(factor) || factor <= 0) return;
        act([factor](GtkMainWindow& w) { webkit_web_view_set_zoom_level(w.m_view, factor); });
    }
    bool is_visible() override {
        return ask([](GtkMainWindow& w) -> bool { return gtk_widget_get_visible(w.m_window); }, false);
    }
    bool is_focused() override {
        return ask([](GtkMainWindow& w) -> bool { return gtk_window_is_active(GTK_WINDOW(w.m_window)); }, false);
    }
    bool is_minimized() override {
        return ask([](GtkMainWindow& w) { return w.m_minimized; }, false);
    }
    std::string title() override {
        return ask([](GtkMainWindow& w) {
            char const* title = gtk_window_get_title(GTK_WINDOW(w.m_window));
            return std::string(title ? title : "");
        }, std::string());
    }

    GtkWindow* native() const { return m_window ? GTK_WINDOW(m_window) : nullptr; }

private:
    // Runs on the main thread (at once when already there) while the window exists.
    template <class F>
    void act(F action) {
        m_runtime.on_main([weak = weak_from_this(), action = std::move(action)] {
            if (auto self = weak.lock(); self && self->m_window) action(*self);
        });
    }

    template <class F, class T>
    T ask(F query, T fallback) {
        if (m_runtime.on_main_thread()) return m_window ? query(*this) : fallback;
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        m_runtime.on_main([weak = weak_from_this(), promise, query, fallback] {
            auto self = weak.lock();
            promise->set_value(self && self->m_window ? query(*self) : fallback);
        });
        if (future.wait_for(QUERY_LIMIT) != std::future_status::ready) {
            logging::warn(AREA, "[window] the main thread did not answer a window query in time");
            return fallback;
        }
        try {
            return future.get();
        } catch (std::future_error const&) {
            return fallback; // the loop ended with the query still queued
        }
    }

    void replace_page() {
        if (m_page) {
            m_page->detach();
            m_runtime.remove_page(m_page.get());
            m_page.reset();
        }
        char const* uri = webkit_web_view_get_uri(m_view);
        if (!uri || !scheme::is_own_uri(uri)) return;
        m_page = std::make_shared<WebPage>(m_runtime, m_view);
        m_runtime.add_page(m_page);
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        if (!self->m_view || !self->m_page) return;
        char const* uri = webkit_web_view_get_uri(self->m_view);
        if (!uri || !scheme::is_own_uri(uri)) {
            logging::warn(AREA, "[window] bridge message from a page on another origin dropped");
            return;
        }
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::shared_ptr<Page> page = self->m_page;
        self->m_runtime.receive(page, text);
        g_free(text);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkMainWindow*>(data)->replace_page();
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            // Nothing is downloaded into the program's window.
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string target = uri ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && scheme::is_own_uri(target)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The window only ever shows the program's page; web and mail addresses go to their programs.
        webkit_policy_decision_ignore(decision);
        proc::run_blocking([target = std::move(target)] {
            if (auto opened = opener::open_url(target); !opened)
                logging::info(AREA, "[window] navigation away from the program's page refused");
        });
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        logging::warn(AREA, "[window] the web process ended ({})",
                      reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "terminated");
        if (self->m_page) {
            self->m_page->detach();
            self->m_runtime.remove_page(self->m_page.get());
            self->m_page.reset();
        }
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API && self->m_reloads++ < MAX_RELOADS) webkit_web_view_reload(view);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        // The page decides (it may hide to the tray, ask to save, or destroy the window).
        static_cast<GtkMainWindow*>(data)->m_runtime.request_close("main");
        return TRUE;
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<GtkMainWindow*>(data)->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return FALSE;
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        auto keep = self->shared_from_this(); // the runtime lets go of the window below
        if (self->m_page) {
            self->m_page->detach();
            self->m_runtime.remove_page(self->m_page.get());
            self->m_page.reset();
        }
        if (self->m_view) g_signal_handlers_disconnect_by_data(self->m_view, self);
        if (self->m_content) {
            g_signal_handlers_disconnect_by_data(self->m_content, self);
            g_object_unref(self->m_content);
            self->m_content = nullptr;
        }
        self->m_window = nullptr;
        self->m_view = nullptr;
        self->m_runtime.window_destroyed("main");
    }

    Runtime& m_runtime;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::shared_ptr<WebPage> m_page;
    bool m_minimized = false;
    int m_reloads = 0;
};

Status GtkMainWindow::build() {
    auto const& config = m_runtime.config();
    // Local storage and the other website data outlive restarts.
    auto data = fmt::format("{}/{}/webview", xdg_folder("XDG_DATA_HOME", ".local/share"), config.identifier);
    auto cache = fmt::format("{}/{}/webview", xdg_folder("XDG_CACHE_HOME", ".cache"), config.identifier);
    if (auto made = private_folder(data); !made) return made;
    if (auto made = private_folder(cache); !made) return made;
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    scheme::install(context);

    m_content = webkit_user_content_manager_new();
    auto source = m_runtime.bridge_script("webkit");
    auto allowed = fmt::format("{}/*", scheme::ORIGIN);
    char const* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
    g_signal_connect(m_content, "script-message-received::pellmorane", G_CALLBACK(on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(m_content, "pellmorane")) {
        g_object_unref(context);
        return fail("the web view refused the bridge's message handler");
    }

    WebKitSettings* settings = webkit_settings_new();
#ifdef PELLMORANE_DEV
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", m_content,
                                          "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    auto path = config.start_path.starts_with('/') ? config.start_path : "/" + config.start_path;
    webkit_web_view_load_uri(m_view, fmt::format("{}{}", scheme::ORIGIN, path).c_str());
    return {};
}

} // namespace

Result<std::shared_ptr<Window>> create_main_window(Runtime& runtime) {
    auto window = std::make_shared<GtkMainWindow>(runtime);
    if (auto built = window->build(); !built) return fail(built.error());
    return std::shared_ptr<Window>(std::move(window));
}

GtkWindow* native_window(Window* window) {
    auto* gtk = dynamic_cast<GtkMainWindow*>(window);
    return gtk ? gtk->native() : nullptr;
}

std::string js_string_literal(std::string_view text) {
    auto literal = json::dump(nlohmann::json(std::string(text)));
    // Line and paragraph separators end a line in older JavaScript: keep them escaped.
    for (std::string_view separator : {"\u2028", "\u2029"}) {
        auto escaped = separator == "\u2028" ? "\\u2028" : "\\u2029";
        for (auto at = literal.find(separator); at != std::string::npos; at = literal.find(separator, at + 6))
            literal.replace(at, separator.size(), escaped);
    }
    return literal;
}

} // namespace framework
