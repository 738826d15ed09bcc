// The toolkit's share of a run, in the order the assembly calls it, all on the main thread. The
// shell backend the build picks provides it (`make_toolkit`); the assembly keeps the order and
// everything that needs no toolkit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tivli {
class App;
}

namespace tivli::bridge {
class Bridge;
class Port;
}  // namespace tivli::bridge

namespace tivli::shell {

class Entry;
class Shell;

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Before anything is built: what must be chosen before the toolkit starts (the rendering
  // path, the display backend, the names the desktop knows the application by).
  virtual void prepare() = 0;
  // Opens the display and claims the application's name. A value ends the run with that
  // status: no display, or an instance elsewhere on the session bus took the command line.
  virtual std::optional<int> open(int& argc, char**& argv) = 0;
  // The shell over the opened toolkit, made once; `argv` is the whole command line (a restart
  // runs it again). Its page bridge port serves the bridge the assembly builds on it.
  virtual Shell& make_shell(std::vector<std::string> argv) = 0;
  virtual bridge::Port& bridge_port() = 0;
  // Before the loop runs: the application the shell serves, where its launches and events go,
  // and the page bridge its windows talk through.
  virtual void attach(App& app, Entry& entry, bridge::Bridge& bridge) = 0;
  // A later launch that reached the single-instance socket, with its launcher's activation
  // token (empty without one). Ignored until the first launch has started.
  virtual void later_launch(const std::vector<std::string>& args, const std::string& activation_token) = 0;
  // Runs the loop until the application quits; the exit status.
  virtual int run(int argc, char** argv) = 0;
  // After the loop, from any thread: drops queued work and joins the shell's executors.
  virtual void stop_executors() = 0;
};

// The build's shell backend.
std::unique_ptr<Toolkit> make_toolkit();

}  // namespace tivli::shell
