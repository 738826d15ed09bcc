// The command line: what to print and exit with, and which actions a launch hands to the
// running instance. Actions travel as internal links of the application's scheme, the same way
// as links opened from a browser, so one path delivers both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tivli::cli {

enum class Action { QuickAsk, Screenshot, Toggle, Settings };

struct ActionInfo {
  Action action;
  std::string_view option;  // "--quick-ask"
  std::string_view link;    // the internal link the running instance handles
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
  // The launch's arguments with each action option replaced by its link; links and other
  // arguments unchanged, in order.
  std::vector<std::string> args;
};

// `args` without the program name.
Parsed parse(const std::vector<std::string>& args);

std::string help_text();
std::string version_text();

// The links of a first launch: starting the application already shows the main window, so a
// toggle there means "show", never "hide what just appeared".
std::vector<std::string> startup_links(const std::vector<std::string>& links);

// Whether a later launch should bring the main window forward. Not for one that carries only
// actions (a hidden window would otherwise be shown before a toggle, and a shortcut bound to
// the palette would raise the main window under it).
bool raises_main(const std::vector<std::string>& args);

// The link standing for "show the main window" in startup_links.
inline constexpr std::string_view kShowLink = "tivli://show";

}  // namespace tivli::cli
