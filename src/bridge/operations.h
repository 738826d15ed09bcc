// The page bridge's operations, one row each: the name on the wire and in `__SHELL__`, the
// permission that guards it, the thread it runs on, the fields it carries and its handler. The
// reader, the access decision, the router, the page-side script, the relay's field list and the
// capability check all read this table.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message.h"
#include "bridge/reply.h"
#include "commands/commands.h"

namespace tivli::bridge {

class Port;

// Runs a page command and answers it, an unknown name included.
using CommandRunner = std::function<void(std::string_view name, const Payload& payload, tivli::Reply reply)>;

// What one handler works with. Lives until the handler returns; the reply may be moved on.
struct Call {
  std::string label;  // the calling window
  Request request;
  Reply reply;
  Port& port;
  const CommandRunner& commands;
};

enum class Thread {
  Main,      // quick toolkit calls
  Commands,  // the serial command queue: page commands and calls that may block
};

enum class Guard {
  Permission,  // `permission`, granted by a capability
  Command,     // the invoked command's own permission ("allow-…")
  Opener,      // the opener's URL scopes
};

struct Operation {
  Op op;
  std::string_view name;   // on the wire
  std::string_view shown;  // in `__SHELL__` ("window.setSize"); empty: not offered to pages
  Guard guard;
  std::string_view permission;
  Thread thread;
  // The fields besides `id` and `op`: the relay forwards these and no others.
  std::vector<std::string_view> fields;
  // Reads the fields; fails (invalid input) naming the first one missing or wrong.
  Result<Fields> (*read)(nlohmann::json& msg);
  void (*run)(Call& call);
  // The page-side function behind `shown`; `@OP@` stands for the wire name.
  std::string_view page;
};

std::span<const Operation> operations();
const Operation& operation(Op op);
const Operation* find_operation(std::string_view name);

std::vector<Op> all_ops();
// The operation's name on the wire ("invoke", "window.setSize", …).
std::string_view op_name(Op op);
std::optional<Op> op_from_name(std::string_view name);
const std::vector<std::string_view>& op_fields(Op op);

}  // namespace tivli::bridge
