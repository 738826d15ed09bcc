// The page bridge's messages as native code receives them: JSON text that any top-level page can
// shape at will (a page may replace `JSON.stringify` before calling the bridge). The reader turns
// the text into a typed request or an error text; it never throws and checks every field's type.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace tivli::bridge {

enum class Op {
  Invoke,
  EventListen,
  WindowSetSize,
  WindowHide,
  WindowStartDragging,
  NotificationIsPermissionGranted,
  NotificationRequestPermission,
  NotificationNotify,
  ClipboardWriteText,
  AutostartEnable,
  AutostartDisable,
  AutostartIsEnabled,
  OpenerOpenUrl,
  Link,  // a link the relay's own click handler opens
};
// Names, fields and handlers of the operations: bridge/operations.h.

// Ids the page's JavaScript can hold exactly: 1 … 2^53 − 1.
inline constexpr uint64_t kMaxId = (uint64_t{1} << 53) - 1;

// The longest message, in the page's string units (UTF-16). The largest calls a page makes carry
// a chat answer (for the palette, or the clipboard), which may hold a picture as a data URL: a
// few megabytes. Longer ones are refused by the relay and again by native code before it copies
// them.
inline constexpr size_t kMaxMessageLength = size_t{16} << 20;
// The head (id, operation, command name or address) that access is decided on.
inline constexpr size_t kMaxHeadLength = size_t{64} << 10;
inline constexpr const char* kMessageTooLong = "köprü iletisi çok büyük";

struct Invoke {
  std::string cmd;
  nlohmann::json args;  // moved out of the message, never copied (it may nest deeply)
};
struct EventListen {
  std::string event;
};
struct SetSize {
  double width = 0;
  double height = 0;
};
struct Notify {
  std::string title;
  std::string body;
};
struct WriteText {
  std::string text;
};
struct OpenUrl {  // opener.openUrl and link
  std::string url;
};
struct NoFields {};
using Fields = std::variant<NoFields, Invoke, EventListen, SetSize, Notify, WriteText, OpenUrl>;

struct Request {
  Op op = Op::Invoke;
  // Absent for the relay's own messages (links, drag starts), which nobody waits for.
  std::optional<uint64_t> id;
  Fields fields;
};

// A message that could not be read: invalid input, with the id to answer when there is one.
struct ReadError : Error {
  ReadError(std::optional<uint64_t> id, std::string text) : Error{ErrorKind::InvalidInput, std::move(text)}, id(id) {}
  // Set when the message carried a usable id: only then is an error reply of any use.
  std::optional<uint64_t> id;
};

using ReadResult = Result<Request, ReadError>;

ReadResult read_message(std::string_view text);

// What access is decided on, read from the message's head before the rest: the id, the operation
// and its target (the command name of "invoke", the address of "opener.openUrl" and "link").
struct Head {
  Op op = Op::Invoke;
  std::optional<uint64_t> id;
  std::string target;
};
using HeadResult = Result<Head, ReadError>;

// Reads a head (a JSON object holding `id`, `op` and the target field; other keys are ignored).
HeadResult read_head(std::string_view text);
// The target of a read request, as read_head gives it.
std::string_view request_target(const Request& request);

// The answer envelopes the page bridge settles its promises with.
std::string ok_reply(uint64_t id, std::string_view value_json);
std::string error_reply(uint64_t id, std::string_view error);

}  // namespace tivli::bridge
