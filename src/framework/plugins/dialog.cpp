#include "framework/command.h"
#include "framework/gtk_window.h"
#include "framework/plugins/options.h"
#include "framework/plugins/plugins.h"

#include <gtk/gtk.h>

#include <sys/stat.h>

#include <cctype>

namespace framework::plugins {
namespace {

struct Filter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileOptions {
    std::string title;
    std::optional<std::string> default_path;
    std::vector<Filter> filters;
    bool directory = false;
    bool multiple = false;
    bool can_create_directories = true;
};

Result<FileOptions> file_options(CommandCall const& call) {
    auto const& options = detail::options_of(call);
    FileOptions read;
    auto title = detail::option<std::string>(call, options, "title");
    if (!title) return fail(title.error());
    read.title = title->value_or("");
    auto path = detail::option<std::string>(call, options, "defaultPath");
    if (!path) return fail(path.error());
    read.default_path = *path;
    for (auto [key, target] : {std::pair{"directory", &read.directory}, std::pair{"multiple", &read.multiple},
                               std::pair{"canCreateDirectories", &read.can_create_directories}}) {
        auto flag = detail::option<bool>(call, options, key);
        if (!flag) return fail(flag.error());
        if (*flag) *target = **flag;
    }
    auto filters = detail::option<std::vector<Value>>(call, options, "filters");
    if (!filters) return fail(filters.error());
    for (auto const& entry : filters->value_or(std::vector<Value>{})) {
        auto name = detail::option<std::string>(call, entry, "name");
        if (!name) return fail(name.error());
        auto extensions = detail::option<std::vector<std::string>>(call, entry, "extensions");
        if (!extensions) return fail(extensions.error());
        read.filters.push_back({name->value_or(""), extensions->value_or(std::vector<std::string>{})});
    }
    return read;
}

// GTK 3 patterns are case-sensitive: "png" becomes "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension) {
    if (extension.empty() || extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

bool is_folder(std::string const& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Owned by the dialog: answers null if the dialog goes without a response (e.g. with its parent).
struct Pending {
    Responder responder;
    bool multiple = false;
    bool message = false;
};

void release_pending(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->message) pending->responder.resolve(false);
    else pending->responder.resolve(nullptr);
    delete pending;
}

void attach(GtkWidget* dialog, Pending* pending) { g_object_set_data_full(G_OBJECT(dialog), "pm-pending", pending, release_pending); }
Pending& pending_of(GtkWidget* dialog) { return *static_cast<Pending*>(g_object_get_data(G_OBJECT(dialog), "pm-pending")); }

void on_file_response(GtkDialog* dialog, gint response, gpointer) {
    auto& pending = pending_of(GTK_WIDGET(dialog));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    Answer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (pending.multiple) {
            answer = Answer::array();
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* at = names; at; at = at->next) answer.push_back(static_cast<char const*>(at->data));
            g_slist_free_full(names, g_free);
        } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
            answer = name;
            g_free(name);
        }
    }
    pending.responder.resolve(answer);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer) {
    pending_of(GTK_WIDGET(dialog)).responder.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWindow* parent_window(AppHandle app) { return native_window(app.main_window()); }

void show_file_dialog(AppHandle app, FileOptions options, bool save, Responder responder) {
    auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                       : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    char const* accept = save ? "_Guardar" : options.directory ? "_Seleccionar" : "_Abrir";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                    parent_window(app), action, "_Cancelar", GTK_RESPONSE_CANCEL,
                                                    accept, GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
    bool multiple = !save && options.multiple;
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (options.default_path && !options.default_path->empty()) {
        auto const& path = *options.default_path;
        if (is_folder(path)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else {
            auto slash = path.find_last_of('/');
            auto folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
            auto name = slash == std::string::npos ? path : path.substr(slash + 1);
            if (!folder.empty() && is_folder(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            if (save && !name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
            else if (!save && !folder.empty()) gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    for (auto const& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (auto const& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    attach(dialog, new Pending{std::move(responder), multiple, false});
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), nullptr);
    gtk_widget_show(dialog);
}

Status show_message_dialog(AppHandle app, CommandCall const& call, Responder responder) {
    auto const& options = detail::options_of(call);
    auto text = detail::option<std::string>(call, options, "message");
    if (!text) return fail(text.error());
    auto title = detail::option<std::string>(call, options, "title");
    if (!title) return fail(title.error());
    auto kind = detail::option<std::string>(call, options, "kind");
    if (!kind) return fail(kind.error());
    auto type = kind->value_or("info") == "error"     ? GTK_MESSAGE_ERROR
                : kind->value_or("info") == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    // Buttons: "Ok", "OkCancel", "YesNo", "YesNoCancel", or {ok, cancel} / {yes, no, cancel} labels.
    struct Button {
        std::string label;
        int response;
    };
    std::vector<Button> buttons;
    auto found = options.is_object() ? options.find("buttons") : options.end();
    if (found != options.end() && found->is_string()) {
        auto preset = found->get<std::string>();
        if (preset == "OkCancel") buttons = {{"_Cancelar", GTK_RESPONSE_CANCEL}, {"_Aceptar", GTK_RESPONSE_OK}};
        else if (preset == "YesNo") buttons = {{"_No", GTK_RESPONSE_NO}, {"_Sí", GTK_RESPONSE_YES}};
        else if (preset == "YesNoCancel")
            buttons = {{"_Cancelar", GTK_RESPONSE_CANCEL}, {"_No", GTK_RESPONSE_NO}, {"_Sí", GTK_RESPONSE_YES}};
    } else if (found != options.end() && found->is_object()) {
        auto label = [&](char const* key) {
            auto it = found->find(key);
            return it != found->end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
        };
        if (auto cancel = label("cancel")) buttons.push_back({*cancel, GTK_RESPONSE_CANCEL});
        if (auto no = label("no")) buttons.push_back({*no, GTK_RESPONSE_NO});
        if (auto yes = label("yes")) buttons.push_back({*yes, GTK_RESPONSE_YES});
        if (auto ok = label("ok")) buttons.push_back({*ok, GTK_RESPONSE_OK});
    } else {
        auto cancel = detail::option<std::string>(call, options, "cancelButtonLabel");
        auto ok = detail::option<std::string>(call, options, "okButtonLabel");
        if (cancel && *cancel) buttons.push_back({**cancel, GTK_RESPONSE_CANCEL});
        if (ok && *ok) buttons.push_back({**ok, GTK_RESPONSE_OK});
    }
    if (buttons.empty() || buttons.back().response == GTK_RESPONSE_CANCEL) buttons.push_back({"_Aceptar", GTK_RESPONSE_OK});

    GtkWidget* dialog = gtk_message_dialog_new(parent_window(app),
                                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", text->value_or("").c_str());
    auto const& config = app.config();
    auto window_title = title->value_or(config.title.empty() ? config.product_name : config.title);
    gtk_window_set_title(GTK_WINDOW(dialog), window_title.c_str());
    for (auto const& button : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), button.response);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.back().response);
    attach(dialog, new Pending{std::move(responder), false, true});
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
    gtk_widget_show(dialog);
    return {};
}

} // namespace

void register_dialog(Builder& builder) {
    // Each runs on the main thread; the dialog answers when the user closes it.
    auto file_dialog = [](bool save) {
        return [save](CommandCall const& call, Responder r) {
            auto options = file_options(call);
            if (!options) return r.reject(options.error());
            auto app = call.app();
            if (app.config().headless) return r.resolve(nullptr);
            app.on_main([app, options = std::move(*options), save, r]() mutable { show_file_dialog(app, std::move(options), save, r); });
        };
    };
    builder.plugin_operation("dialog", "open", file_dialog(false));
    builder.plugin_operation("dialog", "save", file_dialog(true));
    builder.plugin_operation("dialog", "message", [](CommandCall const& call, Responder r) {
        auto app = call.app();
        if (app.config().headless) return r.resolve(false);
        // The call's arguments are read on the main thread too, so keep a copy of the call.
        auto copy = std::make_shared<CommandCall>(call);
        app.on_main([app, copy, r] {
            auto shown = show_message_dialog(app, *copy, r);
            if (!shown) r.reject(shown.error());
        });
    });
}

} // namespace framework::plugins
