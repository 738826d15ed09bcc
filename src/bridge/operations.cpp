/*
 * Holds the table that drives the page bridge and the code its rows point to. A row is found by
 * its wire name; its reader turns the message's JSON into a typed field set or a failure, and its
 * handler takes that set out of the Call, acts through the port or the command runner and answers
 * the reply. The page-side functions are kept here as script text, which scripts.cpp puts into the
 * page with the wire name filled in. A row's reader and handler must agree on one field type,
 * because std::get throws on any other.
 */
#include "bridge/operations.h"

#include <exception>
#include <memory>
#include <utility>

#include "bridge/fields.h"
#include "ports/bridge.h"

namespace tivli::bridge {

using nlohmann::json;

namespace {

// Window sizes a page may ask for, in pixels.
constexpr double kMaxSide = 16384;

// --- readers ---

Result<Fields> no_fields(json&) { return Fields{NoFields{}}; }

Result<Fields> read_invoke(json& msg) {
  auto cmd = fields::text(msg, "cmd", true);
  if (!cmd) return cmd.failure();
  // An absent args leaves the empty object set here; a present one replaces it whatever its type,
  // null included. The move empties the args inside msg, so nothing may read them from there
  // afterwards.
  Invoke call{std::move(*cmd), json::object()};
  // Moved out, never copied: the arguments may nest deeply.
  if (auto it = msg.find("args"); it != msg.end()) call.args = std::move(*it);
  return Fields{std::move(call)};
}

Result<Fields> read_listen(json& msg) {
  auto event = fields::text(msg, "event", true);
  if (!event) return event.failure();
  return Fields{EventListen{std::move(*event)}};
}

Result<Fields> read_size(json& msg) {
  // Width is read before height, so when both are bad the failure reported is width's.
  auto width = fields::number(msg, "width");
  if (!width) return width.failure();
  auto height = fields::number(msg, "height");
  if (!height) return height.failure();
  // Written as a negated range so that a NaN, which fails these comparisons, is refused too. Both
  // ends are allowed: 1 and 16384 pass, 0.9 and 16384.5 do not. run_set_size relies on this range
  // when it converts to int.
  if (!(*width >= 1 && *height >= 1 && *width <= kMaxSide && *height <= kMaxSide))
    return fail(ErrorKind::InvalidInput, "geçersiz pencere boyutu");
  return Fields{SetSize{*width, *height}};
}

Result<Fields> read_notify(json& msg) {
  auto title = fields::text(msg, "title", false);
  if (!title) return title.failure();
  auto body = fields::text(msg, "body", false);
  if (!body) return body.failure();
  return Fields{Notify{std::move(*title), std::move(*body)}};
}

Result<Fields> read_text(json& msg) {
  auto t = fields::text(msg, "text", false);
  if (!t) return t.failure();
  return Fields{WriteText{std::move(*t)}};
}

Result<Fields> read_url(json& msg) {
  auto url = fields::text(msg, "url", true);
  if (!url) return url.failure();
  return Fields{OpenUrl{std::move(*url)}};
}

// --- handlers ---

void answer(Reply& reply, const Result<void>& r) {
  // A Result<void> has no value to send, so success becomes the JSON text null; the error text is
  // passed on unchanged.
  if (r)
    reply.ok("null");
  else
    reply.fail(r.error());
}

void run_invoke(Call& c) {
  c.port.note_invoke();
  auto& call = std::get<Invoke>(c.request.fields);
  // This payload is a local handed over by reference: a runner that answers after it has returned
  // must keep its own copy of what it needs. The arguments are moved out of the request, which no
  // longer holds them.
  Payload payload;
  payload.args = std::move(call.args);
  // The runner answers, possibly later and from another thread. One that throws has dropped the
  // reply, which rejects the page's promise; the process goes on.
  try {
    // From here on c.reply has been moved from, so it must not be answered in this function, not
    // even in the catch block.
    c.commands(call.cmd, payload, std::move(c.reply));
  } catch (...) {
  }
}

// Does not touch the port. For event.listen the handler function is kept in the page by
// kPageListen, so this answer only tells the page that it may register it.
void run_null(Call& c) { c.reply.ok("null"); }

void run_set_size(Call& c) {
  const auto& size = std::get<SetSize>(c.request.fields);
  // The cast drops the fraction, so adding 0.5 first rounds to the nearest pixel: 800.4 gives 800
  // and 800.5 gives 801. read_size has kept both sides within 1 to 16384, so the result fits an
  // int.
  c.port.set_size(c.label, static_cast<int>(size.width + 0.5), static_cast<int>(size.height + 0.5));
  c.reply.ok("null");
}

void run_hide(Call& c) {
  c.port.hide(c.label);
  // The port call hands back no result to check, so success is reported as soon as it returns.
  c.reply.ok("null");
}

void run_drag(Call& c) {
  c.port.start_dragging(c.label);
  c.reply.ok("null");
}

void run_notify(Call& c) {
  const auto& note = std::get<Notify>(c.request.fields);
  answer(c.reply, c.port.notify(note.title, note.body));
}

void run_clipboard(Call& c) {
  c.port.write_clipboard(std::get<WriteText>(c.request.fields).text);
  c.reply.ok("null");
}

void run_open_url(Call& c) {
  // Does not go through answer, because the error gets its own lead-in before the port's text.
  // Both opener.openUrl and the relay's link end up here.
  auto r = c.port.open_url(std::get<OpenUrl>(c.request.fields).url);
  if (r)
    c.reply.ok("null");
  else
    c.reply.fail("adres açılamadı: " + r.error());
}

// --- the page side ---

constexpr std::string_view kPageInvoke = R"JS(function (cmd, args) {
        return send(@OP@, { cmd: String(cmd), args: args === undefined ? {} : args });
      })JS";

// Runs inside the page script's closure, which supplies send, listeners and nextListener. The
// handler is stored only after the native side has agreed, so events that arrive before then do
// not reach it. Each registration gets its own id: the same function registered twice is called
// twice, and each unlisten removes just its own entry. Calling unlisten again does nothing.
constexpr std::string_view kPageListen = R"JS(function (event, handler) {
        var name = String(event);
        if (typeof handler !== 'function') return Promise.reject('handler bir fonksiyon değil');
        return send(@OP@, { event: name }).then(function () {
          var id = nextListener++;
          if (!listeners.has(name)) listeners.set(name, new Map());
          listeners.get(name).set(id, handler);
          return function unlisten() {
            var hs = listeners.get(name);
            if (hs) { hs.delete(id); if (!hs.size) listeners.delete(name); }
          };
        });
      })JS";

// Number turns an absent argument into NaN, which JSON writes as null, so setSize(800) sends a
// null height and the reader decides what to make of it.
constexpr std::string_view kPageSetSize = R"JS(function (width, height) {
        return send(@OP@, { width: Number(width), height: Number(height) }).then(function () {});
      })JS";

// A plain string is taken as the title, with an empty body. The loose comparison with null also
// catches undefined, so neither turns into the words "null" or "undefined".
constexpr std::string_view kPageNotify = R"JS(function (options) {
        var o = typeof options === 'string' ? { title: options } : (options || {});
        return send(@OP@, {
          title: o.title == null ? '' : String(o.title),
          body: o.body == null ? '' : String(o.body)
        }).then(function () {});
      })JS";

// Null and undefined are sent as empty text; other values are converted with String.
constexpr std::string_view kPageWriteText = R"JS(function (text) {
        return send(@OP@, { text: text == null ? '' : String(text) }).then(function () {});
      })JS";

constexpr std::string_view kPageOpenUrl =
    R"JS(function (url) { return send(@OP@, { url: String(url) }).then(function () {}); })JS";

// No arguments; the promise settles with the answer, or with nothing.
constexpr std::string_view kPageValue = "function () { return send(@OP@); }";
// The empty then drops the answer's value, so the promise resolves to undefined.
constexpr std::string_view kPageDone = "function () { return send(@OP@).then(function () {}); }";

// Built on first use and never changed, so references and pointers into it stay valid for the rest
// of the run. Rows that share the part of the shown name before the dot must stay next to each
// other: shell_object compares a row only with the namespace it opened last, and a split group
// would appear twice in the object, the later one replacing the earlier.
const std::vector<Operation>& table() {
  using enum Guard;
  using enum Thread;
  // clang-format off
  static const std::vector<Operation> rows{
      {Op::Invoke, "invoke", "core.invoke", Command, "", Commands, {"cmd", "args"}, read_invoke, run_invoke, kPageInvoke},
      // Listening is local to the page; asking first lets the policy refuse it.
      {Op::EventListen, "event.listen", "event.listen", Permission, "shell:event:listen", Main, {"event"}, read_listen, run_null, kPageListen},
      {Op::WindowSetSize, "window.setSize", "window.setSize", Permission, "shell:window:set-size", Main, {"width", "height"}, read_size, run_set_size, kPageSetSize},
      {Op::WindowHide, "window.hide", "window.hide", Permission, "shell:window:hide", Main, {}, no_fields, run_hide, kPageDone},
      {Op::WindowStartDragging, "window.startDragging", "window.startDragging", Permission, "shell:window:start-dragging", Main, {}, no_fields, run_drag, kPageDone},
      {Op::NotificationIsPermissionGranted, "notification.isPermissionGranted", "notification.isPermissionGranted", Permission, "notification:is-permission-granted", Main, {}, no_fields,
       [](Call& c) { c.reply.ok("true"); }, kPageValue},
      {Op::NotificationRequestPermission, "notification.requestPermission", "notification.requestPermission", Permission, "notification:request-permission", Main, {}, no_fields,
       [](Call& c) { c.reply.ok("\"granted\""); }, kPageValue},
      {Op::NotificationNotify, "notification.notify", "notification.sendNotification", Permission, "notification:notify", Commands, {"title", "body"}, read_notify, run_notify, kPageNotify},
      {Op::ClipboardWriteText, "clipboard.writeText", "clipboard.writeText", Permission, "clipboard:write-text", Main, {"text"}, read_text, run_clipboard, kPageWriteText},
      {Op::AutostartEnable, "autostart.enable", "autostart.enable", Permission, "autostart:enable", Commands, {}, no_fields,
       [](Call& c) { answer(c.reply, c.port.autostart_enable()); }, kPageDone},
      {Op::AutostartDisable, "autostart.disable", "autostart.disable", Permission, "autostart:disable", Commands, {}, no_fields,
       [](Call& c) { answer(c.reply, c.port.autostart_disable()); }, kPageDone},
      {Op::AutostartIsEnabled, "autostart.isEnabled", "autostart.isEnabled", Permission, "autostart:is-enabled", Commands, {}, no_fields,
       [](Call& c) { c.reply.ok(c.port.autostart_enabled() ? "true" : "false"); }, kPageValue},
      {Op::OpenerOpenUrl, "opener.openUrl", "opener.openUrl", Opener, "opener:open-url", Main, {"url"}, read_url, run_open_url, kPageOpenUrl},
      // The relay's own link opener: pages cannot send it.
      {Op::Link, "link", "", Opener, "opener:open-url", Main, {"url"}, read_url, run_open_url, ""},
  };
  // clang-format on
  return rows;
}

}  // namespace

std::span<const Operation> operations() { return table(); }

const Operation& operation(Op op) {
  for (const auto& row : table())
    if (row.op == op) return row;
  // Gives the function a reference to return on every path; the first row is invoke.
  return table().front();  // every Op has a row (checked by the tests)
}

// Matches the wire name, not the shown one: "notification.notify" is found,
// "notification.sendNotification" is not. The link row is found as well, although its shown name
// is empty.
const Operation* find_operation(std::string_view name) {
  for (const auto& row : table())
    if (row.name == name) return &row;
  return nullptr;
}

// Keeps table order and includes the link operation, so a caller that wants only what pages are
// offered must check each row's shown name.
std::vector<Op> all_ops() {
  std::vector<Op> ops;
  for (const auto& row : table()) ops.push_back(row.op);
  return ops;
}

std::string_view op_name(Op op) { return operation(op).name; }

std::optional<Op> op_from_name(std::string_view name) {
  // Goes through find_operation rather than operation, which would turn an unknown name into the
  // first row instead of nullopt.
  const Operation* row = find_operation(name);
  return row ? std::optional(row->op) : std::nullopt;
}

const std::vector<std::string_view>& op_fields(Op op) { return operation(op).fields; }

}  // namespace tivli::bridge
