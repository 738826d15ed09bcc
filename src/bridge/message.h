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

struct Request {
  Op op = Op::Invoke;
  // Absent for the relay's own messages (links, drag starts), which nobody waits for.
  std::optional<uint64_t> id;
  std::variant<NoFields, Invoke, EventListen, SetSize, Notify, WriteText, OpenUrl> fields;
};

struct ReadError {
  // Set when the message carried a usable id: only then is an error reply of any use.
  std::optional<uint64_t> id;
  std::string text;
};

using ReadResult = std::variant<Request, ReadError>;

ReadResult read_message(std::string_view text);

// The answer envelopes the page bridge settles its promises with.
std::string ok_reply(uint64_t id, std::string_view value_json);
std::string error_reply(uint64_t id, std::string_view error);

}  // namespace tivli::bridge
