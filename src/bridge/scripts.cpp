/*
 * Builds the JavaScript that joins a page to native code. A call leaves the page script as a DOM
 * event carrying JSON text; the relay rebuilds it from the fields listed in the operation table
 * and posts it with a short head, and the answer returns as another event that settles the promise
 * stored under its id. Events and deliveries travel the other way, as script calls that dispatch
 * to the page script's listeners. The page script, the relay and both kinds of call must be built
 * with the same token, because it is part of the DOM event names they meet on.
 */
#include "bridge/scripts.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "bridge/operations.h"
#include "util/text.h"

namespace tivli::bridge {

namespace {

// Each search starts after the text just put in, so a replacement that contains the mark is not
// expanded again: putting the 13 characters of "window.hide" with its quotes in place of @OP@
// moves pos on by 13. The mark must not be empty, since an empty one matches at each position and
// the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// Runs in the page's own world, top frame only. Talks to the relay through DOM events that
// carry JSON text; it never sees the native handler.
constexpr const char* kPageBridge = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__SHELL__')) return;
  var CALL = 'tivli-call-@TOKEN@', REPLY = 'tivli-reply-@TOKEN@', EVENT = 'tivli-event-@TOKEN@';
  var DELIVER = 'tivli-deliver-@TOKEN@';
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var pending = new Map();
  var nextId = 1;
  var listeners = new Map();
  var nextListener = 1;

  function send(op, data) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        // The id first, so that the relay can still answer a call it will not read.
        var msg = Object.assign({ id: id, op: op }, data || {});
        msg.id = id;
        msg.op = op;
        text = JSON.stringify(msg);
      } catch (e) {
        reject(String((e && e.message) || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(doc, new CustomEvent(CALL, { detail: text }));
    });
  }

  doc.addEventListener(REPLY, function (e) {
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    var p = pending.get(m && m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value === undefined ? null : m.value);
    else p.reject(m.error);
  });

  doc.addEventListener(EVENT, function (e) {
    var m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    var handlers = listeners.get(m.event);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (h) {
      try { h({ event: m.event, payload: m.payload }); }
      catch (err) { setTimeout(function () { throw err; }); }
    });
  });

  // User data from the relay, which sends it only into a fleet or app document. A handled
  // delivery is marked by cancelling the event, so the relay can tell when nobody took it.
  var parse = JSON.parse;
  doc.addEventListener(DELIVER, function (e) {
    var m;
    try { m = parse(e.detail); } catch (_) { return; }
    var d = window.__tivliDesktop;
    var f = d && m && typeof m.method === 'string' && Array.isArray(m.args) ? d[m.method] : undefined;
    if (typeof f !== 'function') return;
    e.preventDefault();
    try { f.apply(d, m.args); } catch (err) { setTimeout(function () { throw err; }); }
  });

  // A page that goes away never answers its own calls: settle them now.
  window.addEventListener('pagehide', function () {
    pending.forEach(function (p) { p.reject('sayfa değişti, yanıt alınamadı'); });
    pending.clear();
  });

  var shell = @SHELL@;
  Object.defineProperty(window, '__SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });
})();
)JS";

// Runs in the isolated world, top frame only: the one script that can post to native code.
// Also carries the link opener and the drag region, out of the page's reach.
constexpr const char* kRelay = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var CALL = 'tivli-call-@TOKEN@', REPLY = 'tivli-reply-@TOKEN@';

  function reply(text) { document.dispatchEvent(new CustomEvent(REPLY, { detail: text })); }
  function fail(id, text) { if (id != null) reply(JSON.stringify({ id: id, ok: false, error: text })); }
  // Native code decides access from the head (id, operation, target) before it reads the rest.
  var MAX = @MAX@, HEAD_MAX = @HEAD_MAX@, TOO_LONG = @TOO_LONG@;
  var TARGET = @TARGET@;
  function post(msg, id, key) {
    var head = { id: msg.id, op: msg.op };
    if (key && Object.prototype.hasOwnProperty.call(msg, key)) head[key] = msg[key];
    var headText, text;
    try { headText = JSON.stringify(head); text = JSON.stringify(msg); } catch (_) { fail(id, 'geçersiz köprü iletisi'); return; }
    if (text.length > MAX || headText.length > HEAD_MAX) { fail(id, TOO_LONG); return; }
    var p;
    try { p = handler.postMessage([headText, text]); } catch (e) { fail(id, 'köprü yanıt vermedi'); return; }
    Promise.resolve(p).then(function (answer) {
      if (id == null) return;
      if (typeof answer === 'string') reply(answer);
      else fail(id, 'köprü yanıt vermedi');
    }, function (err) { fail(id, String((err && err.message) || err || 'köprü yanıt vermedi')); });
  }

  // What goes to native code is built here from the fields this world reads itself: the page may
  // have replaced JSON.stringify or the prototypes, so its text decides no more than the values.
  var FIELDS = @FIELDS@;
  var hasOwn = Object.prototype.hasOwnProperty;
  document.addEventListener(CALL, function (e) {
    var text = e.detail;
    if (typeof text !== 'string') return;
    if (text.length > MAX) {
      // Not parsed: the page bridge writes the id first, and only that is read.
      var start = /^\{"id":([1-9][0-9]{0,15}),/.exec(text.slice(0, 32));
      if (start && Number.isSafeInteger(Number(start[1]))) fail(Number(start[1]), TOO_LONG);
      return;
    }
    var m;
    try { m = JSON.parse(text); } catch (_) { return; }
    if (!m || typeof m !== 'object' || Array.isArray(m)) return;
    var id = m.id;
    if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 1) return;
    var op = m.op;
    if (typeof op !== 'string' || !hasOwn.call(FIELDS, op)) { fail(id, 'bilinmeyen köprü işlemi'); return; }
    var out = { id: id, op: op };
    FIELDS[op].forEach(function (k) { if (hasOwn.call(m, k)) out[k] = m[k]; });
    post(out, id, TARGET[op]);
  }, true);

  // Link opener: new-window links (or any link with Control or Shift) to web, mail and phone
  // addresses open with the system's handler, as the access policy allows.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.tagName && String(n.tagName).toLowerCase() === 'a' && typeof n.href === 'string' && n.href) { a = n; break; }
    }
    if (!a) return;
    if (!(String(a.target).toLowerCase() === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, document.baseURI); } catch (_) { return; }
    if (!/^(https?|mailto|tel):$/.test(url.protocol)) return;
    e.preventDefault();
    post({ op: 'link', url: url.href }, null, 'url');
  });

  // Drag region: a primary press on it (not on its controls) moves the window.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target || !e.target.closest) return;
    if (!e.target.closest('[data-shell-drag-region]')) return;
    if (e.target.closest('button, input, textarea, select, option, a, label, [contenteditable=""], [contenteditable="true"]')) return;
    post({ id: null, op: 'window.startDragging' }, null);
  }, true);
})();
)JS";

// Returns more than an object literal: the text closes the object and goes on with a statement
// that freezes it. It therefore fits only where kPageBridge puts it, after "var shell =" and
// before a semicolon.
std::string shell_object(const std::string& label) {
  // Namespaces in table order, each with its members; `window` also carries the label.
  std::vector<std::pair<std::string, std::string>> spaces;
  for (const auto& row : operations()) {
    // An empty shown name marks an operation that pages are not offered, so it gets no member.
    if (row.shown.empty()) continue;
    // Splits at the first dot: "window.setSize" gives the namespace window and the member setSize.
    // A shown name needs its dot; without one, the whole name would serve as both namespace and
    // member.
    const auto dot = row.shown.find('.');
    const std::string space(row.shown.substr(0, dot));
    // Only the namespace opened last is compared, which is enough as long as the table keeps the
    // rows of one namespace together.
    if (spaces.empty() || spaces.back().first != space) {
      spaces.emplace_back(space, "");
      // The comma can be written at once, because the row that opened the namespace adds its
      // member right after this. The label goes in as a JSON string literal, so quotes in it
      // cannot end the string early.
      if (space == "window") spaces.back().second += "      label: " + util::json_string_literal(label) + ",\n";
    } else {
      // The separator is written before the second and later members, so the last one is left
      // without a comma.
      spaces.back().second += ",\n";
    }
    // The page function sends the wire name, which may differ from the shown one:
    // notification.sendNotification sends "notification.notify".
    const std::string op = util::json_string_literal(row.name);
    spaces.back().second +=
        "      " + std::string(row.shown.substr(dot + 1)) + ": " + replace_all(std::string(row.page), "@OP@", op);
  }
  std::string text = "{\n";
  std::string frozen;
  for (size_t i = 0; i < spaces.size(); ++i) {
    // Namespace and member names are written as bare property names, so the table must use valid
    // script identifiers on both sides of the dot.
    text += "    " + spaces[i].first + ": {\n" + spaces[i].second + "\n    }" + (i + 1 < spaces.size() ? ",\n" : "\n");
    // Object.freeze is shallow. Each namespace is listed by itself, or its members could still be
    // replaced after the outer object was frozen.
    frozen += "shell." + spaces[i].first + ", ";
  }
  // The semicolon after the closing brace is needed: without it the script would read the
  // following bracket as an index into the object.
  text += "  };\n  [" + frozen + "shell].forEach(Object.freeze)";
  return text;
}

}  // namespace

std::string page_bridge_script(const std::string& label, const std::string& token) {
  // The token goes into single-quoted script strings as it is, so it must not hold a quote, a
  // backslash or a line break.
  std::string s = replace_all(kPageBridge, "@TOKEN@", token);
  // The shell object goes in last and is not searched for @TOKEN@, so a window label that happens
  // to contain that mark keeps its text.
  return replace_all(s, "@SHELL@", shell_object(label));
}

std::string relay_script(const std::string& token) {
  // Operation -> the fields it carries, from the operation table (the relay's own "link" excluded:
  // pages cannot send it).
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& row : operations()) {
    if (row.shown.empty()) continue;
    // The entry is created even for an operation without fields, as in "window.hide": []. The
    // relay takes an operation that has no entry here for an unknown one and rejects the call.
    auto& names = fields[std::string(row.name)] = nlohmann::json::array();
    for (auto f : row.fields) names.push_back(std::string(f));
  }
  // Operation -> the field access is decided on.
  nlohmann::json targets = nlohmann::json::object();
  for (const auto& row : operations()) {
    if (row.shown.empty()) continue;
    // The name must be one of the row's fields, because the relay copies it into the head from the
    // message it has rebuilt with those fields alone. For invoke the head thus holds id, op and
    // cmd; an operation with no entry here sends just id and op.
    if (row.guard == Guard::Command) targets[std::string(row.name)] = "cmd";
    // The relay's link opener names "url" itself when it posts, so the link row needs no entry.
    if (row.guard == Guard::Opener) targets[std::string(row.name)] = "url";
  }
  std::string s = replace_all(kRelay, "@TOKEN@", token);
  // JSON text is also a valid script literal, so both maps can be written straight into the
  // source.
  s = replace_all(s, "@FIELDS@", fields.dump());
  s = replace_all(s, "@TARGET@", targets.dump());
  // The script compares both limits with string lengths, which count UTF-16 units and not bytes.
  // This mark does not match inside @HEAD_MAX@, where an underscore and not an @ stands before
  // MAX.
  s = replace_all(s, "@MAX@", std::to_string(kMaxMessageLength));
  s = replace_all(s, "@HEAD_MAX@", std::to_string(kMaxHeadLength));
  s = replace_all(s, "@TOO_LONG@", util::json_string_literal(kMessageTooLong));
  // The handler name is written after a dot in the script, so it must be a valid identifier.
  return replace_all(s, "@HANDLER@", kRelayHandler);
}

ScriptCall delivery_call(const std::string& token, const std::string& origin, const std::string& method,
                         const std::string& args_json) {
  // The check reads this document's own location in this world, where the page cannot reach.
  ScriptCall call;
  // dispatchEvent returns false when a listener cancelled the event. The page script cancels it
  // once it has found the method and before it calls it, so a method that throws still counts as
  // delivered. The location's host leaves out the scheme's default port, so an origin that spells
  // it out is refused.
  call.body =
      "var loc = document.location;\n"
      "if (window.top !== window || loc.protocol + '//' + loc.host !== origin) return 'refused';\n"
      "var e = new CustomEvent('tivli-deliver-" +
      token +
      "', { detail: detail, cancelable: true });\n"
      "return document.dispatchEvent(e) ? 'absent' : 'delivered';";
  // The data travels as arguments beside the body and is not spliced into the script. args_json is
  // inserted as it is and must be the text of a JSON array, because the page script ignores a
  // delivery whose args are anything else.
  call.args = {{"origin", origin},
               {"detail", "{\"method\":" + util::json_string_literal(method) + ",\"args\":" + args_json + "}"}};
  return call;
}

ScriptCall emit_call(const std::string& token, const std::string& event, const std::string& payload_json) {
  ScriptCall call;
  // Returns nothing, so the caller does not learn whether a listener took the event.
  call.body = "document.dispatchEvent(new CustomEvent('tivli-event-" + token + "', { detail: detail }));";
  // payload_json is inserted unquoted and must be one complete JSON value: event "sync" with
  // payload 3 gives {"event":"sync","payload":3}. Text that does not parse is dropped by the page
  // script.
  call.args = {{"detail", "{\"event\":" + util::json_string_literal(event) + ",\"payload\":" + payload_json + "}"}};
  return call;
}

}  // namespace tivli::bridge
