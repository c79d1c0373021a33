#include "fs/fs.h"
#include "fs/trash.h"

#include <fmt/core.h>
#include <gio/gio.h>

#include <sys/stat.h>

namespace fs {

Status trash_item(std::string const& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean const done = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (done) return {};
    std::string message = error && error->message ? error->message : "error desconocido";
    if (error) g_error_free(error);
    return fail(message);
}

Status trash(std::vector<std::string> const& paths) {
    for (auto const& path : paths)
        if (auto done = trash_item(path); !done) return fail(fmt::format("no se pudo mandar a la papelera: {}", done.error()));
    return {};
}

Status delete_paths(std::vector<std::string> const& paths) {
    for (auto const& path : paths) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue; // a dangling link still exists and is trashed
        if (auto done = trash_item(path); !done)
            return fail(fmt::format("no se pudo mandar a la papelera {}: {}", path, done.error()));
    }
    return {};
}

} // namespace fs
