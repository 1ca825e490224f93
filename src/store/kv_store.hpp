#pragma once
// JSON values under text keys in kv_store, and the "db-changed" notice.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/result.hpp"
#include "store/database.hpp"

namespace mabrint::store {

// Work functions: each holds the Database lock for its whole run.
Result<std::optional<nlohmann::json>> kv_get(const Database& db, const std::string& key);
Status kv_set(const Database& db, const std::string& key, const nlohmann::json& value);
Status kv_delete(const Database& db, const std::string& key);
Status kv_clear(const Database& db);

// {key, action}; key "*" for a clear.
nlohmann::json db_changed_payload(const std::string& key, const std::string& action);

// The writers as the page sees them: the work, then (unless skip_event) one
// "db-changed" to every window once the lock is released and only on success.
// A failing emitter is ignored; the change stands.
Status db_set(const Database& db, const std::string& key, const nlohmann::json& value, bool skip_event,
              const EventEmitter& emit);
Status db_delete(const Database& db, const std::string& key, bool skip_event, const EventEmitter& emit);
Status db_clear(const Database& db, bool skip_event, const EventEmitter& emit);

}  // namespace mabrint::store
