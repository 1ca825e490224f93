#pragma once
// What the dialog plug-in's calls ask for, read from their arguments, and how
// a picked path is answered and added to the file scope. The native dialogs
// themselves live in the GTK part (dialog_plugin.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins/fs_scope.hpp"

namespace mabrint::desktop::plugins {

struct MessageRequest {
    enum class Type { Message, Ask, Confirm } type = Type::Message;
    enum class Kind { Info, Warning, Error } kind = Kind::Info;
    std::optional<std::string> title;
    std::string message;
    std::string accept_label;  // "Ok", "Yes" or the page's own text
    std::string reject_label;  // empty for a plain message
};

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileRequest {
    bool save = false;
    std::optional<std::string> title;
    std::vector<DialogFilter> filters;
    bool multiple = false;
    bool directory = false;
    bool recursive = false;
    std::optional<std::string> default_path;
};

// message: {message, title?, kind?, okButtonLabel?}
// ask:     {message, title?, kind?, yesButtonLabel? | okButtonLabel?, noButtonLabel? | cancelButtonLabel?}
// confirm: {message, title?, kind?, okButtonLabel?, cancelButtonLabel?}
// ("type_" is read as "kind" too.)
Result<MessageRequest> read_message_request(const Invoke& call, MessageRequest::Type type);
// open / save: {options: {title?, filters?: [{name, extensions}], multiple?, directory?, recursive?, defaultPath?}}
Result<FileRequest> read_file_request(const Invoke& call, bool save);

// The answer to an open or save call for the paths the user picked: null for
// none, a list for a multiple open, else the one path. Every picked path is
// added to the file scope (a folder with its children, or all below it when
// the request was recursive).
nlohmann::json answer_picked(const FileRequest& request, const std::vector<std::string>& picked, FsScope& scope);

// Where a file dialog starts and the name it offers: the default path when it
// is a folder, else its folder and its file name. A folder that does not
// exist (a desktop folder a fresh account never had) gives the home folder,
// never the program's working folder.
struct ChooserStart {
    std::optional<std::filesystem::path> folder;
    std::optional<std::string> name;
};
ChooserStart chooser_start(const std::optional<std::string>& default_path, const std::filesystem::path& home);

// GTK file-filter pattern for one extension, matching any letter case ("csv" -> "*.[cC][sS][vV]").
std::string extension_pattern(const std::string& extension);

// Test builds only: answers scripted in a JSON file instead of native dialogs.
// The file holds a list of {"command": "open", "result": …}; each call takes
// the first answer (which must be for its command) and the file is rewritten
// without it. Every scripted call is appended as one JSON line
// {"command", "args"} to the file's path with ".asked" added.
Result<nlohmann::json> take_scripted_answer(const std::filesystem::path& script, const std::string& command,
                                            const nlohmann::json& args);

}  // namespace mabrint::desktop::plugins
