#pragma once
// Parent orders at work: each one runs on its own trading clock, which starts
// at the scenario's time of day when the order is created and runs `speed`
// times faster than real time. Between its start and end the parent is cut
// into child orders placed through the account's book:
// - even slicing (TWAP): `slices` equal parts at equal times;
// - volume slicing (VWAP): the same times, each part in proportion to a fixed
//   intraday volume curve (the half hours of the trading day);
// - T0: the quantity is sold from the position and bought back in pairs of
//   slices; its exposure is what is sold and not yet bought back.
// What a child has not filled when the next slice is due is cancelled and
// carried into that slice; the end time cancels what is left open and
// finishes the parent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "book.hpp"
#include "scenario.hpp"

namespace mabrint::sim {

// Algorithm statuses of a parent order.
enum AlgoStatus { kAlgoCreated = 2, kAlgoRunning = 3, kAlgoCancelled = 5, kAlgoFinished = 6, kAlgoAborted = 8 };

// Order channels of child orders: algorithm trading and T0.
inline constexpr int kAlgoChannel = 8;
inline constexpr int kT0Channel = 9;

enum class Slicing { Even, Volume, T0 };

struct ParentOrder {
    bool t0 = false;
    nlohmann::json record;  // as ALGO_TRADE_PUSH (T0: ALGO_ENHANCE_PUSH) carries it

    Slicing slicing = Slicing::Even;
    int side = 1;        // TWAP/VWAP: 1 buys, 2 sells
    Units limit = 0;     // 0: each child takes the whole opposite side of the quote
    double clock = 0;    // the parent's own time of day, seconds
    int begin = 0;       // when slicing starts: the start time, or the creation time when later
    int end = 0;
    int slices = 1;
    int placed = 0;      // slices placed so far
    std::optional<std::int64_t> child;  // the child order that may still be open
    std::int64_t bought = 0, sold = 0;
    Units buy_money = 0, sell_money = 0;

    bool working() const;
};

struct AlgoDesk {
    std::vector<ParentOrder> orders;  // oldest first
};

// "HH:mm:ss" as seconds of the day, or none.
std::optional<int> clock_seconds(const std::string& text);

// Share of the day's volume traded between two times of day, from the fixed curve.
double curve_volume(int from, int to);

// How many shares are due after `done` of `slices` slices of `quantity`,
// rounded down to whole lots except the last slice, which completes it.
std::int64_t due_quantity(std::int64_t quantity, std::int64_t lot, double share);

// Sets up the working part of a newly created parent order (its record is
// filled); `params` are its algorithm parameters.
void begin_parent(ParentOrder& p, const AlgoClockSpec& clock, Slicing slicing, const nlohmann::json& params);

// Moves the parent's clock on by `real_seconds` × `speed`, places the slices
// that are due and finishes it at its end; pushes what changed into `out`.
void advance_parent(ParentOrder& p, double real_seconds, double speed, Book& book, const Scenario& scenario,
                    IdSource& ids, std::int64_t now, std::vector<Push>& out);

// Cancels the parent: its open child first, then the parent itself.
void cancel_parent(ParentOrder& p, Book& book, IdSource& ids, std::int64_t now, std::vector<Push>& out);

// The push code of a parent order's kind.
const char* parent_push_code(const ParentOrder& p);

}  // namespace mabrint::sim
