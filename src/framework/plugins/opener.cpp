#include "base/path_text.h"
#include "framework/command.h"
#include "framework/plugins/plugins.h"
#include "proc/proc.h"

#include <fmt/core.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace framework::opener {
namespace {

// GLib objects released at scope end.
template <class T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref<T>>;

std::string take_message(GError* error) {
    std::string message = error ? error->message : "error desconocido";
    if (error) g_error_free(error);
    return message;
}

// The scheme as RFC 3986 reads it (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"), lower-cased;
// nothing when the text does not start with one.
std::optional<std::string> scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        auto c = static_cast<unsigned char>(url[i]);
        bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok || c > 0x7f) return std::nullopt;
        scheme += static_cast<char>(std::tolower(c));
    }
    return scheme;
}

// http and https URIs need an authority with a host (RFC 9110 4.2): "http:/x" is not a web address.
bool has_host(std::string_view rest) {
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return !authority.empty() && authority.front() != ':';
}

bool url_allowed(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    auto scheme = scheme_of(url);
    if (!scheme) return false;
    if (*scheme == "mailto" || *scheme == "tel") return true;
    if (*scheme == "http" || *scheme == "https") return has_host(url.substr(scheme->size() + 1));
    return false;
}

// An installed application by its desktop id ("firefox" or "firefox.desktop"); never a bare command.
GPtr<GAppInfo> application(std::string const& id) {
    auto* info = g_desktop_app_info_new(id.c_str());
    if (!info && !id.ends_with(".desktop")) info = g_desktop_app_info_new((id + ".desktop").c_str());
    return GPtr<GAppInfo>(info ? G_APP_INFO(info) : nullptr);
}

Status launch(std::string const& uri, std::optional<std::string> const& with) {
    GError* error = nullptr;
    if (with && !with->empty()) {
        auto app = application(*with);
        if (!app) return fail(fmt::format("No se encontró la aplicación {}", *with));
        GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
        if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &error))
            return fail(fmt::format("No se pudo abrir {}: {}", uri, take_message(error)));
        return {};
    }
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return fail(fmt::format("No se pudo abrir {}: {}", uri, take_message(error)));
    return {};
}

Result<std::string> file_uri(std::string const& path) {
    struct stat info{};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return fail(fmt::format("No existe {}", path));
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    char* uri = g_file_get_uri(file.get());
    std::string text = uri;
    g_free(uri);
    return text;
}

Status open_url_with(std::string const& url, std::optional<std::string> const& with) {
    if (!url_allowed(url)) return fail(fmt::format("Not allowed to open url {}", url));
    return launch(url, with);
}

Status open_path(std::string const& path, std::optional<std::string> const& with) {
    auto uri = file_uri(path);
    if (!uri) return fail(uri.error());
    return launch(*uri, with);
}

// The file manager's own "show in folder" (it selects the items); the parent folder opened otherwise.
Status reveal(std::vector<std::string> const& paths) {
    if (paths.empty()) return fail("No hay nada que mostrar");
    std::vector<std::string> uris;
    for (auto const& path : paths) {
        auto uri = file_uri(path);
        if (!uri) return fail(uri.error());
        uris.push_back(std::move(*uri));
    }
    GError* error = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (bus) {
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        for (auto const& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    if (error) g_error_free(error);
    auto const& first = paths.front();
    auto slash = first.find_last_of('/');
    auto parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : first.substr(0, slash);
    return open_path(parent, std::nullopt);
}

void answer(Responder const& responder, Status const& status) {
    if (status) responder.resolve(nullptr);
    else responder.reject(status.error());
}

} // namespace

Status open_url(std::string const& url) { return open_url_with(url, std::nullopt); }

} // namespace framework::opener

namespace framework::plugins {

// Launching may wait on D-Bus or the disk: off the calling (often the main) thread.
void register_opener(Builder& builder) {
    using namespace opener;
    builder.plugin_operation("opener", "open_url", [](CommandCall const& call, Responder r) {
        auto url = call.arg<std::string>("url");
        if (!url) return r.reject(url.error());
        auto with = call.optional_arg<std::string>("with");
        if (!with) return r.reject(with.error());
        proc::run_blocking([url = *url, with = *with, r] { answer(r, open_url_with(url, with)); });
    });
    builder.plugin_operation("opener", "open_path", [](CommandCall const& call, Responder r) {
        auto text = call.arg<std::string>("path");
        if (!text) return r.reject(text.error());
        // The page's text form of the path (base/path_text.h), read back to the name's bytes.
        auto path = base::path_bytes(*text);
        if (!path) return r.reject(path.error());
        auto with = call.optional_arg<std::string>("with");
        if (!with) return r.reject(with.error());
        proc::run_blocking([path = *path, with = *with, r] { answer(r, open_path(path, with)); });
    });
    builder.plugin_operation("opener", "reveal_item_in_dir", [](CommandCall const& call, Responder r) {
        std::vector<std::string> paths;
        auto many = call.optional_arg<std::vector<std::string>>("paths");
        if (!many) return r.reject(many.error());
        if (*many) {
            paths = std::move(**many);
        } else {
            auto one = call.arg<std::string>("path");
            if (!one) return r.reject(one.error());
            paths.push_back(std::move(*one));
        }
        if (auto read = base::read_paths(paths); !read) return r.reject(read.error());
        proc::run_blocking([paths = std::move(paths), r] { answer(r, reveal(paths)); });
    });
}

} // namespace framework::plugins
