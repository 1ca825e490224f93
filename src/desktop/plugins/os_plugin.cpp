// The operating-system information plug-in ("os").
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktop/plugins/framework_plugins.hpp"

namespace mabrint::desktop::plugins {

using nlohmann::json;

// The first line that starts with VERSION_ID= decides, and without one the result is empty.
// VERSION_ID="24.04" yields 24.04, with the quotes removed.
std::string os_version_from_release(const std::string& os_release) {
    std::istringstream in(os_release);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        std::string value = line.substr(11);
        // At least two characters are required so that a lone quote is not taken for both the
        // opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// Everything from the first dot or @ is cut before the test, so "de_DE.UTF-8" becomes "de-DE",
// while "C.UTF-8" shrinks to "C" and gives nullopt.
std::optional<std::string> bcp47_locale(const std::string& posix) {
    std::string tag = posix.substr(0, posix.find_first_of(".@"));
    if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
    for (char& ch : tag)
        if (ch == '_') ch = '-';
    return tag;
}

namespace {

std::string kernel_release() {
    struct utsname name;
    if (uname(&name) != 0) return {};
    return name.release;
}

// A file that cannot be opened reads as an empty string, which the version command turns into its
// kernel fallback.
std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

PluginCommand constant(json value) {
    return [value = std::move(value)](Invoke& call) { call.responder.resolve(value); };
}

}  // namespace

std::map<std::string, PluginCommand> os_commands(std::shared_ptr<PluginContext> context) {
    std::map<std::string, PluginCommand> commands;
    commands["platform"] = constant("linux");
    commands["os_type"] = constant("linux");
    commands["family"] = constant("unix");
    commands["exe_extension"] = constant("");
#if defined(__x86_64__)
    commands["arch"] = constant("x86_64");
#elif defined(__aarch64__)
    commands["arch"] = constant("aarch64");
#else
    commands["arch"] = constant("unknown");
#endif
    commands["version"] = [context](Invoke& call) {
        context->answer_later(call, []() -> Result<json> {
            std::string version = os_version_from_release(read_text("/etc/os-release"));
            // A release file without VERSION_ID is legal, so the kernel release stands in for it.
            if (version.empty()) version = kernel_release();
            return json(version);
        });
    };
    commands["hostname"] = [](Invoke& call) {
        // The zeroed extra byte is kept out of the length passed to gethostname, so the name stays
        // terminated even if it is cut short.
        char name[HOST_NAME_MAX + 1] = {};
        if (gethostname(name, sizeof name - 1) != 0) {
            call.responder.reject("failed to read the host name");
            return;
        }
        call.responder.resolve(std::string(name));
    };
    commands["locale"] = [](Invoke& call) {
        // The same order of precedence as the C library's message catalogue.
        for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(variable);
            // A variable set to nothing counts as unset. The first non-empty one settles the
            // answer: LC_ALL=C answers null even when LANG is de_DE.UTF-8.
            if (!value || !*value) continue;
            auto tag = bcp47_locale(value);
            call.responder.resolve(tag ? json(*tag) : json(nullptr));
            return;
        }
        call.responder.resolve(nullptr);
    };
    return commands;
}

}  // namespace mabrint::desktop::plugins
