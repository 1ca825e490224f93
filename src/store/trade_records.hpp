#pragma once
// What the trade-record cache hands back: records, pages and day counters.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mabrint::store {

// A held record's data as a page in rows writes it: the object's member
// names, one list shared by every held record of that shape, and
// ",value,value,..." in their order. Written once when the record is held, so
// that a long page copies each record's text rather than walking its
// scattered members (most of the time of a 12,500-record page).
struct RowText {
    std::shared_ptr<const std::vector<std::string>> keys;  // null when the data is not an object
    std::string values;
};
// The data and its row text in one allocation; both pointers share it.
struct HeldData {
    std::shared_ptr<const nlohmann::json> data;
    std::shared_ptr<const RowText> row;
};
HeldData make_held_data(nlohmann::json data);

struct TradeRecord {
    std::string security;
    std::string account;
    std::string trade_date;
    std::string id;
    nlohmann::json data;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    // Set instead of `data` on a page answered from the held records: the
    // held object itself, shared rather than copied, so that the page is cut
    // cheaply under the lock and written out after it. Held objects are never
    // changed in place; a write puts a new one beside it.
    std::shared_ptr<const nlohmann::json> held_data;
    // The held data's row text, beside it.
    std::shared_ptr<const RowText> held_row;

    const nlohmann::json& data_value() const { return held_data ? *held_data : data; }
};

struct TradeRecordPage {
    std::vector<TradeRecord> records;
    std::int64_t total = 0;
    std::int64_t page = 0;
    std::int64_t page_size = 0;
    // The kept order the page was cut from (see TradeRecordCache::keep_order);
    // 0 when none was kept.
    std::uint64_t order = 0;
};

struct TradeSequence {
    std::string security;
    std::string account;
    std::string trade_date;
    std::int64_t cluster = 0;
    std::int64_t order_seq = 0;
    std::int64_t deal_seq = 0;
};

// Compact JSON text with the members in their declared order (security,
// account, trade_date, id, data, created_at, updated_at; records, total, page,
// page_size; security, account, trade_date, cluster, order_seq, deal_seq).
void serialize_trade_record(std::string& out, const TradeRecord& record);
std::string serialize_trade_page(const TradeRecordPage& page);
// A page in rows, for long lists: {"keys":[[member names], ...], "rows":[k,
// id, value, ..., k, id, value, ...], "total", "page", "page_size"}. The rows
// follow one another in one flat list: a record whose data is an object is
// k, its id, then its `keys[k]` names' values in that order; any other data
// is -1, id, data. The same data, written once per list of names instead of
// once per record, and without the key and times a list does not show; one
// list rather than one per record, which the page reads faster.
std::string serialize_trade_rows(const TradeRecordPage& page);
std::string serialize_trade_sequence(const TradeSequence& sequence);
// "null" when there is no record.
std::string trade_record_response(const std::optional<TradeRecord>& record);

// The same values as JSON values, for replies that travel as nlohmann::json
// (whose objects sort their members).
nlohmann::json to_json_value(const TradeRecord& record);
nlohmann::json to_json_value(TradeRecordPage page);  // moves the records' data
nlohmann::json to_json_value(const TradeSequence& sequence);

}  // namespace mabrint::store
