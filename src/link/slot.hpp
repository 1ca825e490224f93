#pragma once
// A value behind its own mutex that remembers when a holder left it by an
// exception: such a slot stays poisoned, and later users are told instead of
// reading a half-written value.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace mabrint::link {

inline constexpr const char* poisoned_lock_text = "poisoned lock: another task failed inside";

template <class T>
class Slot {
public:
    class Guard {
    public:
        explicit Guard(Slot* slot) : slot_(slot), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (!slot_) return;
            if (std::uncaught_exceptions() > exceptions_) slot_->poisoned_ = true;
            slot_->mutex_.unlock();
        }
        T& operator*() const { return slot_->value_; }
        T* operator->() const { return &slot_->value_; }

    private:
        Slot* slot_;
        int exceptions_;
    };

    Slot() = default;
    explicit Slot(T value) : value_(std::move(value)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Empty when the slot is poisoned; the mutex is then already released.
    std::optional<Guard> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::nullopt;
        }
        return std::optional<Guard>(std::in_place, this);
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace mabrint::link
