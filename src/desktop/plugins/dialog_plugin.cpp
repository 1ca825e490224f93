/*
 * Shows GTK dialogs for page calls and answers each call once the user responds. A command first
 * parses its arguments, rejecting bad ones, then builds the dialog and returns without waiting.
 * What the answer needs is kept in a heap object tied to the dialog's "response" signal, whose
 * handler resolves the call and then releases the dialog. In test builds a script can supply the
 * answer before a dialog is built.
 */
#include "desktop/plugins/dialog_plugin.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "desktop/plugins/dialog_request.hpp"

namespace mabrint::desktop::plugins {

using nlohmann::json;

namespace {

// The GTK window that shows `label`'s page. The host hands out no widgets, so
// the window is found by the page it shows; when two windows show the same
// URI, the focused one is taken.
GtkWindow* window_for(App& app, const std::string& label) {
    auto uri = app.host().url(label);
    if (!uri) return nullptr;
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
        // Only a web view that is the window's direct child is recognised; one nested in another
        // container is passed over.
        GtkWidget* child = GTK_IS_BIN(it->data) ? gtk_bin_get_child(GTK_BIN(it->data)) : nullptr;
        if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
        const gchar* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
        if (!shown || *uri != shown) continue;
        if (!found || gtk_window_is_active(GTK_WINDOW(it->data))) found = GTK_WINDOW(it->data);
    }
    // The caller owns the list but not the windows in it, so only the list is freed.
    g_list_free(toplevels);
    return found;
}

// GTK reads "_" in button labels as a mnemonic mark; the page's text is shown as it is.
std::string button_text(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // "Save_as" becomes "Save__as", which GTK draws with a single underscore.
        if (ch == '_') out += '_';
        out += ch;
    }
    return out;
}

// What the response handler needs after show_message has returned and its references may no longer
// hold.
struct MessageCall {
    Responder responder;
    MessageRequest::Type type;
};

void show_message(App& app, Invoke& call, const MessageRequest& request) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == MessageRequest::Kind::Warning) type = GTK_MESSAGE_WARNING;
    if (request.kind == MessageRequest::Kind::Error) type = GTK_MESSAGE_ERROR;
    // Questions get the question icon only at the default kind; a warning or error keeps its own
    // icon.
    if (request.type != MessageRequest::Type::Message && request.kind == MessageRequest::Kind::Info)
        type = GTK_MESSAGE_QUESTION;
    GtkWindow* parent = window_for(app, call.window_label);
    // The message is passed as an argument to "%s", so a percent sign in the page's text is not
    // read as a format. The parent may be null when no window was matched.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
    // A title from the page wins, even an empty one; without it the calling window's title is
    // used.
    std::string title = request.title.value_or("");
    if (!request.title) {
        auto window_title = app.host().title(call.window_label);
        if (window_title) title = *window_title;
    }
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (request.type == MessageRequest::Type::Message) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(request.accept_label).c_str(), GTK_RESPONSE_ACCEPT);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(request.reject_label).c_str(), GTK_RESPONSE_REJECT);
        gtk_dialog_add_button(GTK_DIALOG(dialog), button_text(request.accept_label).c_str(), GTK_RESPONSE_ACCEPT);
    }
    // Pressing Enter in the box gives the accept answer.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Owned by the signal connection: the notify function passed below deletes it when the handler
    // is released, so nothing else may free it.
    auto* pending = new MessageCall{call.responder, request.type};
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* p = static_cast<MessageCall*>(data);
            if (p->type == MessageRequest::Type::Message)
                p->responder.resolve(nullptr);
            else
                // Closing the box any other way counts as "no".
                p->responder.resolve(response == GTK_RESPONSE_ACCEPT);
            // Destroying the dialog drops the handler and with it the MessageCall, so the call is
            // answered before this.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
}

// Like MessageCall, but for choosers; the shared pointer keeps the scope alive while the dialog is
// open.
struct FileCall {
    Responder responder;
    FileRequest request;
    std::shared_ptr<FsScope> scope;
};

void show_file_chooser(App& app, Invoke& call, const FileRequest& request, std::shared_ptr<FsScope> scope) {
    GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = window_for(app, call.window_label);
    // A native chooser is not a widget: the reference returned here keeps it alive until the
    // response handler drops it. Null button labels select the default ones.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title ? request.title->c_str() : nullptr, parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    // GTK does not support multiple selection in save mode, so the flag is masked there.
    gtk_file_chooser_set_select_multiple(fc, !request.save && request.multiple);
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
        gtk_file_chooser_add_filter(fc, filter);  // takes the reference
    }
    const auto start = chooser_start(request.default_path, g_get_home_dir());
    if (start.folder) gtk_file_chooser_set_current_folder(fc, start.folder->c_str());
    // A name comes only from a non-empty default path, so default_path holds a value here. When
    // saving, the name is a suggestion and need not exist; when opening, the file is preselected
    // only if it does.
    if (start.name) {
        std::error_code ec;
        if (request.save)
            gtk_file_chooser_set_current_name(fc, start.name->c_str());
        else if (std::filesystem::exists(*request.default_path, ec))
            gtk_file_chooser_set_filename(fc, request.default_path->c_str());
    }
    auto* pending = new FileCall{call.responder, request, std::move(scope)};
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* p = static_cast<FileCall*>(data);
            // Stays empty on any response but accept, which answer_picked turns into null.
            std::vector<std::string> picked;
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* n = names; n; n = n->next) {
                    picked.emplace_back(static_cast<char*>(n->data));
                    // GTK hands over both the strings and the list, so each is freed.
                    g_free(n->data);
                }
                g_slist_free(names);
            }
            p->responder.resolve(answer_picked(p->request, picked, *p->scope));
            // Drops the reference from creation; the FileCall may go with it, so this comes last.
            g_object_unref(d);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<FileCall*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

#if MABRINT_TEST_BUILD
// End-to-end tests script the answers instead of clicking native dialogs.
const char* dialog_script() {
    const char* path = std::getenv("MABRINT_TEST_DIALOGS");
    return path && *path ? path : nullptr;
}

// Returns true once the call has been answered, including by a rejection, and false when no script
// is set and the real dialog should open. `scope` must be given whenever `request` is.
bool answer_scripted(Invoke& call, const std::string& command, const FileRequest* request, FsScope* scope) {
    const char* script = dialog_script();
    if (!script) return false;
    auto answer = take_scripted_answer(script, command, call.args ? *call.args : json(nullptr));
    if (!answer) {
        call.responder.reject(answer.error());
        return true;
    }
    if (!request) {
        call.responder.resolve(*answer);
        return true;
    }
    // A string is one path and a list several; other values, such as null, pick nothing. The paths
    // go through answer_picked, so they are granted as real choices are.
    std::vector<std::string> picked;
    if (answer->is_string()) picked.push_back(answer->get<std::string>());
    if (answer->is_array())
        for (const auto& p : *answer)
            if (p.is_string()) picked.push_back(p.get<std::string>());
    call.responder.resolve(answer_picked(*request, picked, *scope));
    return true;
}
#endif

// `name` is stored as a bare pointer and must outlive the command, which the literals passed at
// registration do. `app` is captured by reference and must outlive it too.
PluginCommand message_command(App& app, MessageRequest::Type type, const char* name) {
    return [&app, type, name](Invoke& call) {
        auto request = read_message_request(call, type);
        if (!request) return call.responder.reject(request.error());
#if MABRINT_TEST_BUILD
        if (answer_scripted(call, name, nullptr, nullptr)) return;
#else
        (void)name;
#endif
        show_message(app, call, *request);
    };
}

PluginCommand file_command(App& app, bool save) {
    return [&app, save](Invoke& call) {
        auto request = read_file_request(call, save);
        if (!request) return call.responder.reject(request.error());
        // Looked up on each call, so a missing scope rejects that call instead of failing at
        // registration.
        auto scope = app.states().get<FsScope>();
        if (!scope) return call.responder.reject("the file scope is not set up");
#if MABRINT_TEST_BUILD
        if (answer_scripted(call, save ? "save" : "open", &*request, scope.get())) return;
#endif
        show_file_chooser(app, call, *request, std::move(scope));
    };
}

}  // namespace

void register_dialog_plugin(App& app) {
    std::map<std::string, PluginCommand> commands;
    commands["message"] = message_command(app, MessageRequest::Type::Message, "message");
    commands["ask"] = message_command(app, MessageRequest::Type::Ask, "ask");
    commands["confirm"] = message_command(app, MessageRequest::Type::Confirm, "confirm");
    commands["open"] = file_command(app, false);
    commands["save"] = file_command(app, true);
    app.register_plugin("dialog", std::move(commands));
}

}  // namespace mabrint::desktop::plugins
