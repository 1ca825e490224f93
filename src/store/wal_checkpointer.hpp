#pragma once
// Copies app.db's write-ahead log back into the database on a thread and a
// connection of its own. SQLite's own checkpoint runs inside the commit that
// fills the log, so every fourth or fifth merge of a push burst paid for
// copying and syncing megabytes; a passive checkpoint by another connection
// lets the writers go on meanwhile.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace mabrint::store {

class WalCheckpointer {
public:
    // SQLite's own threshold: a checkpoint is asked for once the log holds
    // this many pages.
    static constexpr int kPages = 1000;
    // Past this many the committing writer checkpoints itself, so that the
    // log stays bounded if this thread falls behind.
    static constexpr int kWriterPages = 16 * kPages;

    // `path` is the database the connection given to `attach` has open.
    explicit WalCheckpointer(std::string path);
    // Waits for a checkpoint under way and closes this thread's connection.
    // The attached connection must be detached first.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Becomes `connection`'s log hook, in place of its automatic checkpoints.
    void attach(sqlite3* connection);
    static void detach(sqlite3* connection);

private:
    static int on_commit(void* self, sqlite3* connection, const char* schema, int pages);
    void ask();
    void run();
    void checkpoint();

    const std::string path_;
    sqlite3* own_ = nullptr;  // opened on the first checkpoint, used on this thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace mabrint::store
