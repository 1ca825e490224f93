/*
 * Decides whether a path lies in the allowed set by comparing it segment by segment with stored
 * patterns. Configured patterns are parsed once at construction, and later grants append more;
 * nothing here removes one. Candidates and granted paths go through the same normalising and
 * splitting, so equal places compare equal. A mutex guards the pattern list, because grants and
 * checks may come from different threads.
 */
#include "desktop/plugins/fs_scope.hpp"

namespace mabrint::desktop::plugins {

// Works on the text alone and never touches the disk, so the path need not exist and links are not
// resolved. The root "/" has no relative part and is left as it is.
std::filesystem::path normalise(const std::filesystem::path& path) {
    auto out = path.lexically_normal();
    // "/a/b/" keeps an empty last element; the folder is the same as "/a/b".
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

bool glob_match(const std::string& pattern, const std::string& text) {
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; its place and the current text position are kept
            // for a later retry.
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // On a mismatch the last star takes one more character. For "*b" on "abb" it first
            // takes "a", then "ab", after which the final "b" ends both strings.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> FsScope::split(const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        const std::string s = part.string();
        if (s.empty() || s == "/") continue;
        out.push_back(s);
    }
    return out;
}

FsScope::Pattern FsScope::literal(const std::filesystem::path& path) {
    Pattern pattern;
    // Every segment is literal, so a "*" in a real folder or file name is not read as a wildcard.
    for (auto& s : split(normalise(path))) pattern.push_back({Segment::Literal, std::move(s)});
    return pattern;
}

FsScope::FsScope(const std::vector<std::string>& patterns, const PluginPaths& paths) {
    for (const auto& text : patterns) {
        Pattern pattern;
        std::string rest = text;
        if (!rest.empty() && rest[0] == '$') {
            const auto slash = rest.find('/');
            auto folder = paths.variable(rest.substr(0, slash));
            if (!folder) continue;  // an unknown variable allows nothing
            pattern = literal(*folder);
            // "$APPDATA/x" leaves "/x" to be parsed; a bare variable leaves nothing, and the
            // pattern is the folder itself.
            rest = slash == std::string::npos ? "" : rest.substr(slash);
        } else if (rest.empty() || rest[0] != '/') {
            continue;  // relative patterns name nothing definite
        }
        std::size_t start = 0;
        while (start <= rest.size()) {
            auto end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            std::string part = rest.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == ".") continue;
            if (part == "**")
                pattern.push_back({Segment::AnyDepth, {}});
            else if (part.find_first_of("*?") != std::string::npos)
                pattern.push_back({Segment::Glob, part});
            else
                pattern.push_back({Segment::Literal, part});
        }
        patterns_.push_back(std::move(pattern));
    }
}

bool FsScope::matches(const Pattern& pattern, std::size_t pi, const std::vector<std::string>& path, std::size_t si) {
    if (pi == pattern.size()) return si == path.size();
    const Segment& seg = pattern[pi];
    if (seg.kind == Segment::AnyDepth) {
        for (std::size_t k = si; k <= path.size(); ++k)
            if (matches(pattern, pi + 1, path, k)) return true;
        return false;
    }
    if (si == path.size()) return false;
    const bool ok = seg.kind == Segment::Literal ? seg.text == path[si] : glob_match(seg.text, path[si]);
    return ok && matches(pattern, pi + 1, path, si + 1);
}

bool FsScope::allows(const std::filesystem::path& path) const {
    if (!path.is_absolute()) return false;
    const auto segments = split(normalise(path));
    std::lock_guard lock(mutex_);
    for (const auto& pattern : patterns_)
        if (matches(pattern, 0, segments, 0)) return true;
    return false;
}

void FsScope::grant_file(const std::filesystem::path& path) {
    if (!path.is_absolute()) return;
    auto pattern = literal(path);
    std::lock_guard lock(mutex_);
    patterns_.push_back(std::move(pattern));
}

void FsScope::grant_directory(const std::filesystem::path& path, bool recursive) {
    if (!path.is_absolute()) return;
    auto self = literal(path);
    auto below = self;
    below.push_back(recursive ? Segment{Segment::AnyDepth, {}} : Segment{Segment::Glob, "*"});
    std::lock_guard lock(mutex_);
    patterns_.push_back(std::move(self));
    patterns_.push_back(std::move(below));
}

}  // namespace mabrint::desktop::plugins
