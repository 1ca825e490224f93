/*
 * Turns trade records into JSON text or values, and database rows back into records. A record's
 * data can be rendered ahead of time: make_held_data pairs the JSON with its values as text and a
 * list of its names, and serialize_trade_rows copies that text into pages instead of dumping the
 * data again. Records without it are dumped while the page is written, to the same format. The
 * name lists are shared process-wide under a mutex; everything else works on its arguments alone.
 */
#include "store/trade_records.hpp"

#include "store/json_values.hpp"
#include "store/trade_rows.hpp"
#include "store/trade_tables.hpp"

#include <charconv>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace mabrint::store {

using nlohmann::json;

namespace {

// Compares by position, which works because both sides come from iterating a JSON object, in the
// same key order. `object` must be a JSON object: key() throws on an array's iterator. The size
// check also keeps shape[i] in range.
bool same_keys(const std::vector<std::string>& shape, const json& object) {
    if (shape.size() != object.size()) return false;
    std::size_t i = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++i)
        if (it.key() != shape[i]) return false;
    return true;
}

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// One list of names per shape for every held record: a day's records come in
// a few shapes. Past kMaxShared shapes a record keeps a list of its own.
std::shared_ptr<const std::vector<std::string>> shared_keys(const json& object) {
    constexpr std::size_t kMaxShared = 256;
    static std::mutex mutex;
    // Never destroyed: a store thread may still hold a record as the program ends.
    static auto& shapes = *new std::vector<std::shared_ptr<const std::vector<std::string>>>();
    // Held over both search and insertion, so two threads meeting a new shape at once cannot both
    // add it.
    std::lock_guard lock(mutex);
    for (const auto& shape : shapes)
        if (same_keys(*shape, object)) return shape;
    auto keys = std::make_shared<const std::vector<std::string>>(keys_of(object));
    // Once the table is full, equal shapes get lists at different addresses; serialize_trade_rows
    // then matches them by content.
    if (shapes.size() < kMaxShared) shapes.push_back(keys);
    return keys;
}

// ",value,value,..." as a page in rows writes an object's values; invalid
// UTF-8 becomes U+FFFD.
void append_row_values(std::string& out, const json& object) {
    // The writer appends straight to `out`, so commas added between dumps land in the right place.
    // {"channel":"a","status":2} gives `,"a",2`, in the order keys_of lists the names; an empty
    // object gives nothing.
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              json::error_handler_t::replace);
    for (const auto& value : object) {
        out += ',';
        writer.dump(value, false, false, 0);
    }
}

}  // namespace

HeldData make_held_data(json data) {
    struct Both {
        json data;
        RowText row;
    };
    // One allocation holds both parts. The two pointers returned share its count, so keeping
    // either one alive keeps the data and the row text alive.
    auto both = std::make_shared<Both>();
    both->data = std::move(data);
    // Other data leaves row.keys null, which serialize_trade_rows takes as having no row text.
    if (both->data.is_object()) {
        both->row.keys = shared_keys(both->data);
        append_row_values(both->row.values, both->data);
        both->row.values.shrink_to_fit();
    }
    return {std::shared_ptr<const json>(both, &both->data), std::shared_ptr<const RowText>(both, &both->row)};
}

void serialize_trade_record(std::string& out, const TradeRecord& record) {
    out += "{\"security\":";
    append_json_string(out, record.security);
    out += ",\"account\":";
    append_json_string(out, record.account);
    out += ",\"trade_date\":";
    append_json_string(out, record.trade_date);
    out += ",\"id\":";
    append_json_string(out, record.id);
    out += ",\"data\":";
    // Stored data came from JSON text, so it is always writable.
    out += record.data_value().dump(-1, ' ', false, json::error_handler_t::replace);
    out += ",\"created_at\":";
    out += std::to_string(record.created_at);
    out += ",\"updated_at\":";
    out += std::to_string(record.updated_at);
    out += '}';
}

std::string serialize_trade_page(const TradeRecordPage& page) {
    std::string out = "{\"records\":[";
    bool first = true;
    for (const auto& record : page.records) {
        if (!first) out += ',';
        first = false;
        serialize_trade_record(out, record);
    }
    out += "],\"total\":" + std::to_string(page.total) + ",\"page\":" + std::to_string(page.page) +
           ",\"page_size\":" + std::to_string(page.page_size) + '}';
    return out;
}

// Writes each distinct list of names once under "keys", and all rows as one flat array: shape
// number, id, then the values. A single record "7" with data {"channel":"a","status":2} gives keys
// [["channel","status"]] and rows [0,"7","a",2]. A reader finds where a row ends from the length
// of its shape.
std::string serialize_trade_rows(const TradeRecordPage& page) {
    // The writer `dump` uses, appending in place rather than making a string per value.
    std::string out;
    nlohmann::detail::serializer<json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              json::error_handler_t::replace);
    std::vector<const std::vector<std::string>*> shapes;
    std::deque<std::vector<std::string>> own_shapes;  // of records not held; kept in place
    // Held records share their lists of names: most are found by address.
    std::unordered_map<const std::vector<std::string>*, std::size_t> by_address;
    std::size_t last = 0;
    // Gives the number of a list, adding it when new. It tries the list used last, then known
    // addresses, then contents, so equal lists at two addresses get one number. Only pointers are
    // stored: `keys` must stay alive and in place until the text is finished.
    const auto shape_index = [&](const std::vector<std::string>& keys) {
        if (!shapes.empty() && shapes[last] == &keys) return last;
        if (auto it = by_address.find(&keys); it != by_address.end()) return last = it->second;
        last = shapes.size();
        for (std::size_t k = 0; k < shapes.size(); ++k)
            if (*shapes[k] == keys) {
                last = k;
                break;
            }
        if (last == shapes.size()) shapes.push_back(&keys);
        by_address.emplace(&keys, last);
        return last;
    };
    const auto held_row = [](const TradeRecord& record) -> const RowText* {
        return record.held_data && record.held_row && record.held_row->keys ? record.held_row.get() : nullptr;
    };
    // A page of held records is written without growing its text.
    std::size_t size = 2;
    for (const auto& record : page.records)
        if (const RowText* held = held_row(record)) size += held->values.size() + record.id.size() + 16;
    std::string rows;
    rows.reserve(size);
    rows += '[';
    for (const auto& record : page.records) {
        if (rows.size() > 1) rows += ',';
        if (const RowText* held = held_row(record)) {
            // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its
            // error is not checked.
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, shape_index(*held->keys)).ptr;
            rows.append(digits, end);
            rows += ',';
            append_json_string(rows, record.id);
            // No comma before it: the values bring their own, and an empty object must add none.
            rows += held->values;
            continue;
        }
        const json& data = record.data_value();
        // Shape -1 marks data without names, followed by exactly one value: null data under id "9"
        // gives -1,"9",null.
        if (!data.is_object()) {
            rows += "-1,";
            append_json_string(rows, record.id);
            rows += ',';
            // `out` is scratch space here, because the writer is bound to it. The assignment after
            // the loop discards what is left.
            out.clear();
            writer.dump(data, false, false, 0);
            rows += out;
            continue;
        }
        // Known shapes are searched first, so a list of names is built only for a new one.
        const std::vector<std::string>* keys = nullptr;
        for (const auto* shape : shapes)
            if (same_keys(*shape, data)) {
                keys = shape;
                break;
            }
        if (!keys) keys = &own_shapes.emplace_back(keys_of(data));
        rows += std::to_string(shape_index(*keys));
        rows += ',';
        append_json_string(rows, record.id);
        append_row_values(rows, data);
    }
    rows += ']';
    // Put together last: "keys" comes first in the text, but the shapes are complete only after
    // every row is written.
    out = "{\"keys\":[";
    for (std::size_t k = 0; k < shapes.size(); ++k) {
        if (k) out += ',';
        out += '[';
        for (std::size_t i = 0; i < shapes[k]->size(); ++i) {
            if (i) out += ',';
            append_json_string(out, (*shapes[k])[i]);
        }
        out += ']';
    }
    out += "],\"rows\":";
    out += rows;
    out += ",\"total\":" + std::to_string(page.total) + ",\"page\":" + std::to_string(page.page) +
           ",\"page_size\":" + std::to_string(page.page_size) + ",\"order\":" + std::to_string(page.order) + '}';
    return out;
}

std::string serialize_trade_sequence(const TradeSequence& sequence) {
    std::string out = "{\"security\":";
    append_json_string(out, sequence.security);
    out += ",\"account\":";
    append_json_string(out, sequence.account);
    out += ",\"trade_date\":";
    append_json_string(out, sequence.trade_date);
    out += ",\"cluster\":" + std::to_string(sequence.cluster);
    out += ",\"order_seq\":" + std::to_string(sequence.order_seq) + ",\"deal_seq\":" +
           std::to_string(sequence.deal_seq) + '}';
    return out;
}

// A missing record becomes the JSON literal null, so the response is still valid JSON.
std::string trade_record_response(const std::optional<TradeRecord>& record) {
    if (!record) return "null";
    std::string out;
    serialize_trade_record(out, *record);
    return out;
}

json to_json_value(const TradeRecord& record) {
    return json{{"security", record.security},     {"account", record.account},
                {"trade_date", record.trade_date}, {"id", record.id},
                {"data", record.data_value()},     {"created_at", record.created_at},
                {"updated_at", record.updated_at}};
}

json to_json_value(TradeRecordPage page) {
    json records = json::array();
    for (auto& record : page.records) {
        // Held data is shared and const, so it has to be copied; a record's own data can be moved,
        // as the page was taken by value.
        json data = record.held_data ? json(*record.held_data) : std::move(record.data);
        // Emptied before the call below, which would otherwise copy the whole data only for it to
        // be replaced.
        record.data = nullptr;
        record.held_data = nullptr;
        json object = to_json_value(record);
        object["data"] = std::move(data);
        records.push_back(std::move(object));
    }
    return json{{"records", std::move(records)},
                {"total", page.total},
                {"page", page.page},
                {"page_size", page.page_size}};
}

json to_json_value(const TradeSequence& sequence) {
    return json{{"security", sequence.security},
                {"account", sequence.account},
                {"trade_date", sequence.trade_date},
                {"cluster", sequence.cluster},
                {"order_seq", sequence.order_seq},
                {"deal_seq", sequence.deal_seq}};
}


// Expects the columns security, account, trade_date, id, data, created_at, updated_at, in that
// order. `when` decides which error is reported if several columns are bad: with broken JSON and
// an unreadable trade_date, before_keys reports the JSON and after_keys the date. Failing to read
// the data text itself comes first either way.
Result<TradeRecord> read_trade_record(const sql::Statement& stmt, DataParse when) {
    auto data_text = stmt.column_text(4);
    if (!data_text) return make_error(data_text.error());
    TradeRecord record;
    auto parse_data = [&]() -> Status {
        auto parsed = parse_json_text(data_text.value());
        if (!parsed) return make_error("conversion failed for column 4 (data) of type TEXT: " + parsed.error());
        record.data = std::move(parsed).value();
        return {};
    };
    if (when == DataParse::before_keys)
        if (auto st = parse_data(); !st) return make_error(st.error());
    // In column order: entry i receives column i.
    std::string* keys[] = {&record.security, &record.account, &record.trade_date, &record.id};
    for (int i = 0; i < 4; ++i) {
        auto text = stmt.column_text(i);
        if (!text) return make_error(text.error());
        *keys[i] = std::move(text).value();
    }
    if (when == DataParse::after_keys)
        if (auto st = parse_data(); !st) return make_error(st.error());
    auto created = stmt.column_int64(5);
    if (!created) return make_error(created.error());
    auto updated = stmt.column_int64(6);
    if (!updated) return make_error(updated.error());
    record.created_at = created.value();
    record.updated_at = updated.value();
    return record;
}

// The table is looked up before locking, so an unknown section fails without waiting for the
// database. The lock moves into the result, and the caller holds it together with the table name.
Result<LockedSection> lock_section(const Database& db, const std::string& section) {
    auto table = section_table(section);
    if (!table) return make_error(table.error());
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    return LockedSection{std::move(table).value(), std::move(locked).value()};
}

}  // namespace mabrint::store
