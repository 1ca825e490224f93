/*
 * Handles the parts of the dialog calls that need no GTK. The read functions turn a call's JSON
 * arguments into request structs and stop at the first bad argument. chooser_start and
 * extension_pattern prepare values for the file chooser, and answer_picked turns the chosen paths
 * into scope grants and the page's answer. take_scripted_answer replaces the user with a JSON file
 * of prepared answers.
 */
#include "desktop/plugins/dialog_request.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

#include "desktop/plugins/plugin_args.hpp"

namespace mabrint::desktop::plugins {

using nlohmann::json;

namespace {

// Tries the keys in order and returns the first one given, or the fallback. For Ask, a lone
// "okButtonLabel" of "Sure" replaces "Yes", while "yesButtonLabel" would win over it. A bad value
// is an error and does not fall through to the next key.
Result<std::string> label(const Invoke& call, std::initializer_list<const char*> keys, const char* fallback) {
    for (const char* key : keys) {
        auto value = optional_string_arg(call, call.args.get(), key);
        if (!value) return make_error(value.error());
        if (*value) return **value;
    }
    return std::string(fallback);
}

}  // namespace

Result<MessageRequest> read_message_request(const Invoke& call, MessageRequest::Type type) {
    MessageRequest request;
    request.type = type;
    auto message = string_arg(call, call.args.get(), "message");
    if (!message) return make_error(message.error());
    request.message = *message;
    auto title = optional_string_arg(call, call.args.get(), "title");
    if (!title) return make_error(title.error());
    request.title = *title;

    auto kind = optional_string_arg(call, call.args.get(), "kind");
    if (!kind) return make_error(kind.error());
    // "type_" is read only when "kind" is absent. If neither is given, the request keeps its
    // default kind.
    if (!*kind) {
        kind = optional_string_arg(call, call.args.get(), "type_");
        if (!kind) return make_error(kind.error());
    }
    if (*kind) {
        if (**kind == "info")
            request.kind = MessageRequest::Kind::Info;
        else if (**kind == "warning")
            request.kind = MessageRequest::Kind::Warning;
        else if (**kind == "error")
            request.kind = MessageRequest::Kind::Error;
        else
            return make_error(invalid_arg(call, "kind", "expected info, warning or error"));
    }

    // Both start as successful empty strings, so a plain message, which sets no reject label,
    // passes the checks below.
    Result<std::string> accept = std::string();
    Result<std::string> reject = std::string();
    switch (type) {
        case MessageRequest::Type::Message:
            accept = label(call, {"okButtonLabel"}, "Ok");
            break;
        case MessageRequest::Type::Ask:
            accept = label(call, {"yesButtonLabel", "okButtonLabel"}, "Yes");
            reject = label(call, {"noButtonLabel", "cancelButtonLabel"}, "No");
            break;
        case MessageRequest::Type::Confirm:
            accept = label(call, {"okButtonLabel"}, "Ok");
            reject = label(call, {"cancelButtonLabel"}, "Cancel");
            break;
    }
    if (!accept) return make_error(accept.error());
    if (!reject) return make_error(reject.error());
    request.accept_label = *accept;
    request.reject_label = *reject;
    return request;
}

Result<FileRequest> read_file_request(const Invoke& call, bool save) {
    FileRequest request;
    request.save = save;
    auto options = options_arg(call);
    if (!options) return make_error(options.error());
    const json* opts = *options;
    auto title = optional_string_arg(call, opts, "title");
    if (!title) return make_error(title.error());
    request.title = *title;
    auto default_path = optional_string_arg(call, opts, "defaultPath");
    if (!default_path) return make_error(default_path.error());
    request.default_path = *default_path;
    // A save request does not read these options and leaves the fields at their defaults.
    if (!save) {
        auto multiple = bool_arg(call, opts, "multiple", false);
        auto directory = bool_arg(call, opts, "directory", false);
        auto recursive = bool_arg(call, opts, "recursive", false);
        if (!multiple) return make_error(multiple.error());
        if (!directory) return make_error(directory.error());
        if (!recursive) return make_error(recursive.error());
        request.multiple = *multiple;
        request.directory = *directory;
        request.recursive = *recursive;
    }
    if (const json* filters = find_arg(opts, "filters")) {
        // One malformed filter rejects the whole call, so the error text is built once.
        const std::string bad = invalid_arg(call, "filters", "expected a list of {name, extensions}");
        if (!filters->is_array()) return make_error(bad);
        for (const auto& f : *filters) {
            if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
                !f["extensions"].is_array())
                return make_error(bad);
            DialogFilter filter{f["name"].get<std::string>(), {}};
            for (const auto& e : f["extensions"]) {
                // An empty extension would become the pattern "*.", matching only names that end
                // in a dot.
                if (!e.is_string() || e.get<std::string>().empty()) return make_error(bad);
                filter.extensions.push_back(e.get<std::string>());
            }
            request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

// Grants each absolute path to the scope before the page learns of it, as a folder or as a single
// file. The answer is null when nothing is kept, a list for a multiple open (even with one path),
// and otherwise a single string.
json answer_picked(const FileRequest& request, const std::vector<std::string>& picked, FsScope& scope) {
    std::vector<std::string> kept;
    for (const auto& p : picked) {
        std::filesystem::path path(p);
        if (!path.is_absolute()) continue;  // a dialog only ever hands back absolute paths
        if (request.directory)
            scope.grant_directory(path, request.recursive);
        else
            scope.grant_file(path);
        kept.push_back(p);
    }
    if (kept.empty()) return nullptr;
    if (!request.save && request.multiple) return kept;
    return kept.front();
}

// Picks the folder and file name to start with. "/data/a.txt" gives folder "/data" and name
// "a.txt" if "/data" exists; otherwise the name stays and the folder falls back to home. An
// existing directory gives a folder and no name. The error code is not read: a failed lookup
// counts as no directory.
ChooserStart chooser_start(const std::optional<std::string>& default_path, const std::filesystem::path& home) {
    ChooserStart start;
    std::error_code ec;
    if (default_path && !default_path->empty()) {
        const std::filesystem::path def(*default_path);
        if (std::filesystem::is_directory(def, ec)) {
            start.folder = def;
            return start;
        }
        if (def.has_filename()) start.name = def.filename().string();
        if (def.has_parent_path() && std::filesystem::is_directory(def.parent_path(), ec))
            start.folder = def.parent_path();
    }
    if (!start.folder && !home.empty() && std::filesystem::is_directory(home, ec)) start.folder = home;
    return start;
}

// Builds a glob that ignores letter case: "mp3" becomes "*.[mM][pP]3". Wildcard characters are put
// in brackets so they match themselves, except that a lone "*" accepts every file.
std::string extension_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string out = "*.";
    for (char ch : extension) {
        // The character functions need a non-negative value, and a plain char may be negative for
        // non-ASCII bytes.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalpha(c)) {
            out += '[';
            out += static_cast<char>(std::tolower(c));
            out += static_cast<char>(std::toupper(c));
            out += ']';
        } else if (ch == '[' || ch == ']' || ch == '*' || ch == '?') {
            out += '[';
            out += ch;
            out += ']';
        } else {
            out += ch;
        }
    }
    return out;
}

// Takes the first answer off the list in the script file. With answers for "open" and then "ask",
// a call for "ask" fails and leaves the file unchanged, so tests must list answers in the order of
// the calls.
Result<json> take_scripted_answer(const std::filesystem::path& script, const std::string& command, const json& args) {
    {
        // Logged before any check, so a call that finds no answer is still recorded.
        std::ofstream asked(script.string() + ".asked", std::ios::binary | std::ios::app);
        asked << json{{"command", command}, {"args", args}}.dump() << "\n";
    }
    std::ifstream in(script, std::ios::binary);
    if (!in) return make_error("no scripted dialog answers at " + script.string());
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    // Parsing without exceptions yields a discarded value for bad JSON, which is tested next.
    json answers = json::parse(text.str(), nullptr, false);
    if (answers.is_discarded() || !answers.is_array())
        return make_error("scripted dialog answers are not a JSON list: " + script.string());
    if (answers.empty()) return make_error("no scripted dialog answer left for " + command);
    json first = answers.front();
    if (!first.is_object() || first.value("command", "") != command)
        return make_error("the next scripted dialog answer is not for " + command);
    answers.erase(answers.begin());
    // Writes the shortened list back, so the next call sees the next answer.
    std::ofstream out(script, std::ios::binary | std::ios::trunc);
    out << answers.dump();
    // An entry without "result" answers null, which for a file call means nothing was picked.
    return first.value("result", json(nullptr));
}

}  // namespace mabrint::desktop::plugins
