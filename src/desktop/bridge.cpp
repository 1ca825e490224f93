#include "desktop/bridge.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace mabrint::desktop::bridge {

namespace {

// Kept small: number the calls, post them, settle on reply, fan events out to
// local handlers. The native side learns which events this page listens to.
constexpr const char* kInitTemplate = R"JS((function () {
  if (window.__mabrint__) return;
  var parse = JSON.parse;
  var post = function (m) { window.webkit.messageHandlers.mabrint.postMessage(JSON.stringify(m)); };
  var nextId = 1, calls = new Map(), handlers = new Map(), nextHandler = 1;
  var api = {
    label: __LABEL__,
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        calls.set(id, { resolve: resolve, reject: reject });
        try { post({ kind: 'invoke', id: id, cmd: String(cmd), args: args === undefined ? {} : args }); }
        catch (e) { calls.delete(id); reject(String(e)); }
      });
    },
    listen: function (event, handler) {
      var set = handlers.get(event);
      if (!set) { set = new Map(); handlers.set(event, set); post({ kind: 'listen', event: event }); }
      var id = nextHandler++;
      set.set(id, handler);
      return id;
    },
    unlisten: function (event, id) {
      var set = handlers.get(event);
      if (!set) return;
      set.delete(id);
      if (set.size === 0) { handlers.delete(event); post({ kind: 'unlisten', event: event }); }
    },
    emit: function (event, payload) {
      return api.invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return api.invoke('plugin:event|emit_to', { target: label, event: event, payload: payload === undefined ? null : payload });
    },
    // The value comes as JSON text in a string: the engine reads a large
    // reply that way several times faster than as script source.
    _reply: function (id, ok, text) {
      var c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      var value;
      try { value = parse(text); } catch (e) { c.reject(String(e)); return; }
      if (ok) c.resolve(value); else c.reject(value);
    },
    // A long reply as [id, ok, value], read by the engine as JSON.
    _replyWhole: function (r) {
      var c = calls.get(r[0]);
      if (!c) return;
      calls.delete(r[0]);
      if (r[1]) c.resolve(r[2]); else c.reject(r[2]);
    },
    // An event whose payload the script could not carry as data: [name,
    // the payload's JSON text].
    _eventText: function (e) {
      var payload;
      try { payload = parse(e[1]); } catch (x) { console.error(x); return; }
      api._events([[e[0], payload]]);
    },
    _events: function (list) {
      for (var i = 0; i < list.length; i++) {
        var set = handlers.get(list[i][0]);
        if (!set) continue;
        var ev = { event: list[i][0], payload: list[i][1] };
        Array.from(set.values()).forEach(function (h) {
          try { h(ev); } catch (e) { console.error(e); }
        });
      }
    }
  };
  Object.defineProperty(window, '__mabrint__', { value: Object.freeze(api), writable: false, configurable: false });
  // Drag regions: the page scheme marks "-webkit-app-region" declarations with
  // an inherited custom property, so the nearest marked ancestor decides.
  var inDragRegion = function (e) {
    var el = e.target;
    if (e.button !== 0 || !el || el.nodeType !== 1) return false;
    return getComputedStyle(el).getPropertyValue('--mabrint-app-region').trim() === 'drag';
  };
  // The move starts once a pressed pointer travels: a click handed to the
  // window manager at once would never reach the page as a double click.
  // Clicks count in pairs: the engine numbers a quick run of clicks 1, 2, 3,
  // 4…, and sends "dblclick" for the second only, so a second double click
  // soon after the first (clicks 3 and 4) would be lost. The engine counts
  // presses at one point of the window: after a quick drag the pointer is at
  // the same point of the moved window, and the engine may count the drag's
  // press as the first of the run. So the pairs are counted here: a quick
  // press (the engine's count above one) at the same point of the screen as
  // a press that neither was a second one nor started a move.
  // lastPress: the latest press; pressed: that press while it may still
  // become a move.
  var pressed = null;
  var lastPress = null;
  window.addEventListener('mousedown', function (e) {
    pressed = null;
    var samePoint = lastPress !== null && Math.abs(e.screenX - lastPress.x) <= 4 && Math.abs(e.screenY - lastPress.y) <= 4;
    var second = e.detail > 1 && samePoint && !lastPress.second && !lastPress.moved;
    lastPress = { x: e.screenX, y: e.screenY, second: second, moved: false };
    if (second || !inDragRegion(e)) return;
    e.preventDefault();
    pressed = lastPress;
  }, true);
  window.addEventListener('mousemove', function (e) {
    if (!pressed) return;
    if (!(e.buttons & 1)) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 3) return;
    pressed.moved = true;
    pressed = null;
    post({ kind: 'drag', double: false });
  }, true);
  window.addEventListener('mouseup', function () { pressed = null; }, true);
  window.addEventListener('click', function (e) {
    if (lastPress && lastPress.second && e.detail > 0 && inDragRegion(e)) post({ kind: 'drag', double: true });
  }, true);
})();)JS";

void escape_line_separators(std::string& text) {
    // U+2028 / U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    text.swap(out);
}

void append_hex4(std::string& out, std::uint32_t unit) {
    constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// The code point of the UTF-8 sequence at `i`, advancing past it; U+FFFD
// (advancing one byte) for anything malformed.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    const utf8::Step step = utf8::next_sequence(text, i);
    if (!step.valid) {
        ++i;
        return 0xFFFD;
    }
    const std::uint32_t cp = utf8::code_point(text, i, step.length);
    i += step.length;
    return cp;
}

bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// JSON text as a script string literal of ASCII only, which is also a JSON
// string. Characters beyond ASCII (only ever inside the text's own strings,
// line separators among them) become JSON escapes for JSON.parse to read: a
// pure ASCII script travels to the page and is read there as one-byte text,
// at about half the cost. Runs of plain characters are copied whole.
void append_escaped(std::string& out, std::uint32_t cp, const char* escape) {
    if (cp > 0xFFFF) {
        out += escape;
        append_hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        out += escape;
        append_hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += escape;
        append_hex4(out, cp);
    }
}

void append_ascii_literal(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text, i, run - i);
        i = run;
        if (i == text.size()) break;
        const char ch = text[i];
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) {
            append_escaped(out, next_code_point(text, i), "\\\\u");
            continue;
        }
        if (byte < 0x20) {
            out += "\\u";
            append_hex4(out, byte);
        } else {
            out += '\\';
            out += ch;
        }
        ++i;
    }
}

// The same JSON text as ASCII only: characters beyond ASCII (only ever
// inside the text's own strings) become JSON escapes.
void append_ascii_json(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text, i, run - i);
        i = run;
        if (i < text.size()) append_escaped(out, next_code_point(text, i), "\\u");
    }
}

std::string ascii_json(std::string_view text) {
    std::string out;
    append_ascii_json(out, text);
    return out;
}

// Read as JSON by the engine, a member named "__proto__" would set the
// object's prototype, as in script, instead of staying data as JSON.parse
// keeps it. Our writers never escape plain ASCII, so the name shows as is.
bool may_name_prototype(std::string_view text) { return text.find("proto") != std::string_view::npos; }

// "window.__mabrint__._reply(id,ok," — the value follows.
std::string reply_head(std::uint64_t id, bool ok) {
    return "window.__mabrint__._reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + ",";
}

// The reply's JSON text: pre-written text where it lies, anything else
// dumped into `dumped`; invalid UTF-8 becomes U+FFFD either way.
std::string_view reply_text(const nlohmann::json& value, std::string& dumped) {
    if (is_raw_json(value)) {
        const auto& bytes = value.get_binary();
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return dumped;
}

// The reply with its JSON text as a string literal in the script.
std::string reply_with_literal(std::uint64_t id, bool ok, std::string_view text) {
    std::string script = reply_head(id, ok) + "\"";
    script.reserve(script.size() + text.size() + text.size() / 4 + 3);
    append_ascii_literal(script, text);
    script += "\");";
    return script;
}

}  // namespace

std::string script_json(const nlohmann::json& value) {
    std::string text;
    if (is_raw_json(value))
        text.assign(value.get_binary().begin(), value.get_binary().end());
    else
        text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.find("\xE2\x80") != std::string::npos) escape_line_separators(text);
    return text;
}

std::string init_script(const std::string& label) {
    std::string script = kInitTemplate;
    const std::string marker = "__LABEL__";
    script.replace(script.find(marker), marker.size(), script_json(label));
    return script;
}

std::string reply_script(std::uint64_t id, bool ok, const nlohmann::json& value) {
    std::string dumped;
    return reply_with_literal(id, ok, reply_text(value, dumped));
}

ReplyDelivery reply_delivery(std::uint64_t id, bool ok, const nlohmann::json& value) {
    std::string dumped;
    const std::string_view text = reply_text(value, dumped);
    if (text.size() < kReplyAsTextFrom) return {reply_with_literal(id, ok, text), std::nullopt};
    if (may_name_prototype(text)) return {reply_head(id, ok) + "text);", ascii_json(text)};
    // A script that is one call with a JSON argument is read as JSON, at the
    // speed of JSON.parse, and travels to the page without the conversion
    // the engine makes of a string handed over as a value on this thread.
    std::string script = "window.__mabrint__._replyWhole([" + std::to_string(id) + (ok ? ",true," : ",false,");
    append_ascii_json(script, text);
    script += "]);";
    return {std::move(script), std::nullopt};
}

std::string events_script(const std::vector<std::pair<std::string, std::string>>& events) {
    // Runs of events as one call each; an event whose payload may name
    // "__proto__" as a call of its own with the payload as text. Each call
    // has one JSON argument, so the engine reads the script as JSON.
    std::string script;
    bool in_run = false;
    for (const auto& [name, payload] : events) {
        if (may_name_prototype(payload)) {
            if (in_run) script += "]);";
            in_run = false;
            script += "window.__mabrint__._eventText([";
            script += script_json(name);
            script += ",\"";
            append_ascii_literal(script, payload);
            script += "\"]);";
            continue;
        }
        script += in_run ? "," : "window.__mabrint__._events([";
        in_run = true;
        script += '[';
        script += script_json(name);
        script += ',';
        script += payload;
        script += ']';
    }
    if (in_run) script += "]);";
    return script;
}

std::optional<Message> parse_message(const std::string& text) {
    auto msg = nlohmann::json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
    auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string()) return std::nullopt;
    if (*kind == "invoke") {
        auto id = msg.find("id");
        auto cmd = msg.find("cmd");
        if (id == msg.end() || !id->is_number_unsigned() || cmd == msg.end() || !cmd->is_string()) return std::nullopt;
        InvokeMessage m;
        m.id = id->get<std::uint64_t>();
        m.cmd = cmd->get<std::string>();
        auto args = msg.find("args");
        if (args != msg.end() && args->is_object())
            m.args = std::make_shared<const nlohmann::json>(std::move(*args));
        return m;
    }
    if (*kind == "listen" || *kind == "unlisten") {
        auto event = msg.find("event");
        if (event == msg.end() || !event->is_string()) return std::nullopt;
        return ListenMessage{event->get<std::string>(), *kind == "listen"};
    }
    if (*kind == "drag") {
        auto twice = msg.find("double");
        return DragRegionMessage{twice != msg.end() && twice->is_boolean() && twice->get<bool>()};
    }
    return std::nullopt;
}

}  // namespace mabrint::desktop::bridge
