/*
 * Settles the command line first: it either answers at once and gives an exit status, or rewrites
 * argc and argv for the launch.
 */
#include "cli/early.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/doctor_probes.h"

namespace tivli::cli {

int handle_command_line(int& argc, char**& argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Parsed p = parse(args);
  switch (p.kind) {
    case Parsed::Print:
      std::fputs(p.text.c_str(), p.exit_code == 0 ? stdout : stderr);
      std::fflush(nullptr);
      return p.exit_code;
    case Parsed::Doctor: return run_doctor();
    case Parsed::Run: break;
  }
  static std::vector<std::string> kept;
  static std::vector<char*> pointers;
  kept.clear();
  kept.emplace_back(argc > 0 ? argv[0] : "tivli-desktop");
  for (auto& a : p.args) kept.push_back(std::move(a));
  pointers.clear();
  // Pointers are taken only once `kept` is full, as growing it could move the strings. The closing
  // null is not counted in argc.
  for (auto& a : kept) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(kept.size());
  argv = pointers.data();
  return -1;
}

}  // namespace tivli::cli
