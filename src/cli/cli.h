// The command line: what to print and exit with, and which actions a launch hands to the
// running instance. Actions travel as arguments of their own ("+toggle") beside the links a
// browser opens, never as links: a link anyone can send, an action only the user's launch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tivli::cli {

enum class Action { QuickAsk, Screenshot, Toggle, Settings };

struct ActionInfo {
  Action action;
  std::string_view option;  // "--quick-ask"
  std::string_view arg;     // what the running instance receives ("+quick-ask")
  std::string_view help;    // one line for --help and the desktop file's action name
};

// The four actions, in the order --help lists them.
const std::vector<ActionInfo>& actions();

struct Parsed {
  enum Kind {
    Run,    // start, or hand `args` to the running instance
    Print,  // print `text` (to standard error when exit_code != 0) and exit with exit_code
    Doctor  // print the desktop report and exit 0
  } kind = Run;
  std::string text;
  int exit_code = 0;
  // The launch's arguments with each action option replaced by its action argument; links and
  // other arguments unchanged, in order.
  std::vector<std::string> args;
};

// `args` without the program name.
Parsed parse(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

// The links and actions of a first launch: starting the application already shows the main
// window, so a toggle there means "show", never "hide what just appeared".
std::vector<std::string> startup_links(const std::vector<std::string>& links);

// Whether a later launch should bring the main window forward. Not for one that carries only
// actions and palette links (a hidden window would otherwise be shown before a toggle, and main
// raised under a visible palette takes its focus, which hides it).
bool raises_main(const std::vector<std::string>& args);

}  // namespace tivli::cli
