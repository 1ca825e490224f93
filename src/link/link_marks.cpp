/*
 * Collects timing marks per connection and rewrites them to a file about every 100 ms, one JSON
 * object per line. The first call to ReaderMarks::open decides through an environment variable
 * whether there is a file at all; without one, open returns null and no thread is started.
 * Connections update their marks through atomics while the writer thread reads them, so the two
 * sides share no lock for the values.
 */
#include "link/link_marks.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mabrint::link {
namespace {

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every connection's marks of the process, written out by a detached thread
// that lives as long as the process does.
class MarksFile {
public:
    explicit MarksFile(std::string path) : path_(std::move(path)) {
        // The thread keeps using this object without end, so a MarksFile must never be destroyed;
        // marks_file allocates it with new and does not delete it.
        std::thread([this] { run(); }).detach();
    }
    void add(std::shared_ptr<ReaderMarks> marks) {
        std::lock_guard lock(mutex_);
        all_.push_back(std::move(marks));
    }

private:
    void run() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::string text;
            {
                // Held only while the text is built, so that slow file access does not block add.
                std::lock_guard lock(mutex_);
                for (const auto& marks : all_) text += marks->line() + "\n";
            }
            // Whole or not at all for a reader polling the file.
            const std::string part = path_ + ".part";
            // If the file cannot be opened, this round is skipped and the next one tries again
            // with fresh values.
            if (FILE* out = std::fopen(part.c_str(), "w")) {
                std::fwrite(text.data(), 1, text.size(), out);
                std::fclose(out);
                std::rename(part.c_str(), path_.c_str());
            }
        }
    }
    std::string path_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ReaderMarks>> all_;
};

MarksFile* marks_file() {
    static MarksFile* file = [] () -> MarksFile* {
        const char* path = std::getenv("MABRINT_LINK_MARKS");
        return path && *path ? new MarksFile(path) : nullptr;
    }();
    return file;
}

}  // namespace

std::shared_ptr<ReaderMarks> ReaderMarks::open(std::int64_t cluster, std::uint64_t generation) {
    MarksFile* file = marks_file();
    if (!file) return nullptr;
    auto marks = std::make_shared<ReaderMarks>(cluster, generation);
    file->add(marks);
    return marks;
}

void ReaderMarks::push_handed_off(std::string_view cmd) {
    if (cmd != "101" && cmd != "102") return;
    const double now = epoch_ms();
    // The first stamp is set only while the count is still zero. The count is raised by a separate
    // load and store, so calls for one object must not overlap or an increment could be lost.
    if (order_pushes_.load(std::memory_order_relaxed) == 0) first_order_push_ms_.store(now, std::memory_order_relaxed);
    last_order_push_ms_.store(now, std::memory_order_relaxed);
    // counted after the stamp, so a reader that sees the count sees its time
    order_pushes_.store(order_pushes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

std::string ReaderMarks::line() const {
    // Loaded first, with acquire, to pair with the release store in push_handed_off: a count of 1
    // here guarantees that the stamps read below are already set.
    const auto pushes = order_pushes_.load(std::memory_order_acquire);
    const auto ms = [&](Step s) { return std::to_string(totals_ns_[s].load(std::memory_order_relaxed) / 1e6); };
    return "{\"cluster\":" + std::to_string(cluster_) + ",\"generation\":" + std::to_string(generation_) +
           ",\"frames\":" + std::to_string(frames_.load(std::memory_order_relaxed)) +
           ",\"orderPushes\":" + std::to_string(pushes) +
           ",\"firstOrderPushAtMs\":" + std::to_string(first_order_push_ms_.load(std::memory_order_relaxed)) +
           ",\"lastOrderPushAtMs\":" + std::to_string(last_order_push_ms_.load(std::memory_order_relaxed)) +
           ",\"mostUnreadBytes\":" + std::to_string(most_unread_.load(std::memory_order_relaxed)) +
           ",\"readMs\":" + ms(read) + ",\"readWaitingMs\":" + ms(read_waiting) + ",\"decryptMs\":" + ms(decrypt) + ",\"queuedMs\":" + ms(queued) + ",\"parseMs\":" + ms(parse) +
           ",\"handOffMs\":" + ms(hand_off) + "}";
}

}  // namespace mabrint::link
