#pragma once
// The paths the file-access plug-in may touch: the configured patterns over
// the application folders, plus what the user picked in an open or save
// dialog while the program runs. Shared by the file and dialog plug-ins
// (managed state) and safe to use from any thread.
//
// Pattern dialect: a leading scope variable ("$APPDATA") stands for its folder
// taken literally; in the rest, "*" and "?" match within one path segment and
// a segment "**" matches any number of segments, none included. Paths are
// normalised lexically before matching, so "/x/../y" is judged as "/y" and a
// path cannot climb out of an allowed folder with "..".
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/plugins/plugin_paths.hpp"

namespace mabrint::desktop::plugins {

class FsScope {
public:
    FsScope(const std::vector<std::string>& patterns, const PluginPaths& paths);

    // Whether `path` (absolute) lies in the scope.
    bool allows(const std::filesystem::path& path) const;

    // A file the user picked: that one path.
    void grant_file(const std::filesystem::path& path);
    // A folder the user picked: the folder and its direct children, or
    // everything below it when `recursive`.
    void grant_directory(const std::filesystem::path& path, bool recursive);

private:
    struct Segment {
        enum Kind { Literal, Glob, AnyDepth } kind;
        std::string text;
    };
    using Pattern = std::vector<Segment>;

    static std::vector<std::string> split(const std::filesystem::path& path);
    static Pattern literal(const std::filesystem::path& path);
    static bool matches(const Pattern& pattern, std::size_t pi, const std::vector<std::string>& path, std::size_t si);

    mutable std::mutex mutex_;
    std::vector<Pattern> patterns_;
};

// The absolute path, normalised, without a trailing separator.
std::filesystem::path normalise(const std::filesystem::path& path);

// Glob over one segment: "*" any run of characters, "?" one character.
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace mabrint::desktop::plugins
