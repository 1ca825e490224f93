#pragma once
// Gives trade_sequence a row per centre: older versions kept one row per
// cache key, shared by both centres when they share the key.
#include "base/events.hpp"
#include "base/result.hpp"
#include "store/database.hpp"

namespace mabrint::store {

// Runs when trade_sequence has no cluster column. Its rows move, in one
// transaction, to centre 0, which no centre reads: a shared row may hold the
// other centre's higher numbers, so each centre syncs its day from the start
// once and nothing it missed is skipped. The caller holds the lock.
Status migrate_trade_sequence_per_cluster(const Database::Lock& locked, const StartupLogWriter& log);

}  // namespace mabrint::store
