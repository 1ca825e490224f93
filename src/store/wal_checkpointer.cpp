#include "store/wal_checkpointer.hpp"

#include <sqlite3.h>

namespace mabrint::store {

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    if (own_) sqlite3_close_v2(own_);
}

void WalCheckpointer::attach(sqlite3* connection) { sqlite3_wal_hook(connection, &WalCheckpointer::on_commit, this); }

void WalCheckpointer::detach(sqlite3* connection) { sqlite3_wal_hook(connection, nullptr, nullptr); }

int WalCheckpointer::on_commit(void* self, sqlite3* connection, const char* schema, int pages) {
    if (pages >= kWriterPages)
        sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    else if (pages >= kPages)
        static_cast<WalCheckpointer*>(self)->ask();
    return SQLITE_OK;
}

void WalCheckpointer::ask() {
    {
        std::lock_guard guard(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void WalCheckpointer::run() {
    std::unique_lock guard(mutex_);
    for (;;) {
        wake_.wait(guard, [&] { return wanted_ || stopping_; });
        if (stopping_) return;
        wanted_ = false;
        guard.unlock();
        checkpoint();
        guard.lock();
    }
}

void WalCheckpointer::checkpoint() {
    if (!own_) {
        // The database exists and is in WAL mode already; this connection
        // only copies pages, synced as the writer's (NORMAL) would be.
        if (sqlite3_open_v2(path_.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
            sqlite3_exec(own_, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(own_);
            own_ = nullptr;
            return;
        }
    }
    // A failed or partial checkpoint loses nothing: the pages stay in the
    // log, and the next one takes them.
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

}  // namespace mabrint::store
