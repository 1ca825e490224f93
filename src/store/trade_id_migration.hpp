#pragma once
// Rebuilds record tables whose ids older versions stored as integers.
#include "base/events.hpp"
#include "base/result.hpp"
#include "store/database.hpp"

namespace mabrint::store {

// Runs when the first row of trade_orders has an integer id. The rebuild of
// the three record tables runs in one transaction, so a stop or a failure
// part-way leaves every table as it was. The caller holds the lock.
Status migrate_trade_id_to_text(const Database::Lock& locked, const StartupLogWriter& log);

}  // namespace mabrint::store
