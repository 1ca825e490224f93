#pragma once
// The trading day kept across restarts: every book, the id counters, the
// transfer logs and the parent orders, written to one file in a state folder
// so a simulator started again on the same folder and trading day carries on
// where the last one stopped.
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "world.hpp"

namespace mabrint::sim {

// The day's state of a world as one document.
nlohmann::json save_day(World& world);
// Puts a saved day into a world that has not served anything yet; an error
// names what does not fit (a malformed field, an account or security the
// scenario does not have). The world is unusable after an error.
Status restore_day(World& world, const nlohmann::json& doc);

class DayStateFile {
public:
    explicit DayStateFile(std::string dir);

    const std::string& path() const { return path_; }

    // Continues the saved day in `world`, unless `reset` is set, nothing is
    // saved yet or the saved day is another trading day; then the world starts
    // fresh and the folder is made to hold it at once. Answers what it did,
    // as a line for the log. A file that cannot be read is an error: a day is
    // never dropped silently.
    Result<std::string> open(World& world, bool reset);

    // Writes the world's day when it changed since the last write: to a
    // temporary file, synced, then renamed over the old one, so a kill leaves
    // either the old day or the new one.
    Status save(World& world);

private:
    std::string dir_;
    std::string path_;
    std::string written_;  // the text last written
};

}  // namespace mabrint::sim
