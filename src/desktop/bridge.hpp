#pragma once
// The page side of the bridge (a script injected at document start) and the
// texts exchanged with it. The message shapes are documented in docs/bridge.md.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"

namespace mabrint::desktop::bridge {

// The document-start script for one window.
std::string init_script(const std::string& label);

// JSON text safe to embed in script source: invalid UTF-8 replaced, U+2028 and
// U+2029 escaped.
std::string script_json(const nlohmann::json& value);

std::string reply_script(std::uint64_t id, bool ok, const nlohmann::json& value);
// How an answer reaches the page. One of at least kReplyAsTextFrom bytes goes
// as a script that is one call with [id, ok, value] as its JSON argument, which
// the engine reads as JSON rather than as megabytes of script source; one that
// may name "__proto__" goes as a string value handed to a function whose body
// is `script` (reading it as `text`), for JSON.parse to keep such a member as
// data. Either way its JSON is ASCII, the rest as JSON escapes.
inline constexpr std::size_t kReplyAsTextFrom = 256 * 1024;
struct ReplyDelivery {
    std::string script;
    std::optional<std::string> text;
};
ReplyDelivery reply_delivery(std::uint64_t id, bool ok, const nlohmann::json& value);
using mabrint::raw_json;
// Delivers pre-serialised events ([event, payload JSON text]) in order; an
// event whose payload may name "__proto__" goes in a call of its own with the
// payload as text for JSON.parse, as above.
std::string events_script(const std::vector<std::pair<std::string, std::string>>& events);

struct InvokeMessage {
    std::uint64_t id = 0;
    std::string cmd;
    // The call's argument object; null when the page sent something else
    // (the argument readers then refuse every keyed argument).
    std::shared_ptr<const nlohmann::json> args;
};
struct ListenMessage {
    std::string event;
    bool listen = true;
};
// A press on a drag region of the page: a mouse-down moves the window, a
// double click toggles it between maximised and restored.
struct DragRegionMessage {
    bool double_click = false;
};
using Message = std::variant<InvokeMessage, ListenMessage, DragRegionMessage>;

// Reads one message of the page; nullopt for anything malformed.
std::optional<Message> parse_message(const std::string& text);

}  // namespace mabrint::desktop::bridge
