// Build step: the compiled-in capabilities against the command and operation tables the program
// runs with. A grant that nothing checks, or a command that nothing grants, fails the build.
#include <iostream>

#include "bridge/access.h"
#include "policy/policy.h"

int main() {
  const auto problems = tivli::bridge::policy_problems(tivli::policy::capabilities());
  for (const auto& p : problems) std::cerr << "config/capabilities: " << p << "\n";
  return problems.empty() ? 0 : 1;
}
