#pragma once
// Managed state by type. States may arrive late and from any thread (the
// database is registered by the start-up thread), so lookups are locked.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace mabrint::desktop {

class StateRegistry {
public:
    // Registers the value for its type; returns false when the type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // The managed value, or null when none was registered yet.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace mabrint::desktop
