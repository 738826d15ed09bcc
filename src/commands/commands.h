// The command surface: the named commands that pages call through the page bridge, one row each.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/answer.h"

namespace tivli {
class App;
class CommandArgs;

// An invocation's payload: a JSON argument object, or raw bytes.
struct Payload {
  nlohmann::json args = nlohmann::json::object();
  bool raw = false;
};

// Answers on the calling thread before dispatch returns. Reads and checks its arguments, then
// runs; never throws.
struct Inline {
  Answer (*run)(App&, CommandArgs&);
};
// Slow (network, disk, the user): runs on the task pool and answers later. Reads no arguments:
// a task that needs some says so in its own type.
struct Task {
  Answer (*run)(App&);
};

struct Command {
  std::string_view name;
  std::variant<Inline, Task> runs;
};

// The table, in name order. Names, the task flag and permission names all come from it.
std::span<const Command> command_table();
const Command* find_command(std::string_view name);
std::vector<std::string_view> command_names();
bool is_task_command(std::string_view name);

// The permission a capability grants for a command: "allow-" + the name with "_" as "-".
std::string permission_for(std::string_view command);

// Dispatches one invocation and answers it. Inline commands answer before this returns; task
// commands are handed to the task pool and answer later. A name not in the table is answered
// with unknown_command_text and returns false; a handler that throws answers "komut hatası".
bool dispatch(App& app, std::string_view name, const Payload& payload, Reply reply);

std::string refused_command_text(std::string_view name);
std::string unknown_command_text(std::string_view name);

}  // namespace tivli
