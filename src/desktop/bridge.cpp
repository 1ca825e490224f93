#include "desktop/bridge.hpp"

namespace mabrint::desktop::bridge {

namespace {

// Kept small: number the calls, post them, settle on reply, fan events out to
// local handlers. The native side learns which events this page listens to.
constexpr const char* kInitTemplate = R"JS((function () {
  if (window.__mabrint__) return;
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
    _reply: function (id, ok, value) {
      var c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      if (ok) c.resolve(value); else c.reject(value);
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
  // soon after the first (clicks 3 and 4) would be lost.
  var pressed = null;
  window.addEventListener('mousedown', function (e) {
    pressed = null;
    if (e.detail % 2 !== 1 || !inDragRegion(e)) return;
    e.preventDefault();
    pressed = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener('mousemove', function (e) {
    if (!pressed) return;
    if (!(e.buttons & 1)) { pressed = null; return; }
    if (Math.abs(e.screenX - pressed.x) + Math.abs(e.screenY - pressed.y) < 3) return;
    pressed = null;
    post({ kind: 'drag', double: false });
  }, true);
  window.addEventListener('mouseup', function () { pressed = null; }, true);
  window.addEventListener('click', function (e) {
    if (e.detail > 0 && e.detail % 2 === 0 && inDragRegion(e)) post({ kind: 'drag', double: true });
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
    return "window.__mabrint__._reply(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," + script_json(value) +
           ");";
}

std::string events_script(const std::vector<std::pair<std::string, std::string>>& events) {
    std::string script = "window.__mabrint__._events([";
    bool first = true;
    for (const auto& [name, payload] : events) {
        if (!first) script += ',';
        first = false;
        script += '[';
        script += script_json(name);
        script += ',';
        script += payload;
        script += ']';
    }
    script += "]);";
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
