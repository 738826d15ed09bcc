/*
 * Turns a page call into a question to the access policy, chosen by the operation's guard, and
 * words the refusal when the answer is no. `DecisionCache` keeps these answers per window so that
 * repeated calls skip the policy check. `policy_problems` compares the capabilities with the same
 * tables the decisions are made from.
 */
#include "bridge/access.h"

#include <atomic>
#include <set>

#include "commands/commands.h"

namespace tivli::bridge {

namespace {
Error refused(std::string_view shown) {
  return fail(ErrorKind::Refused, std::string(shown) + " izin verilmedi (erişim politikası)");
}
// Decisions kept per window before the oldest are dropped (addresses differ per command only).
constexpr size_t kMaxDecisions = 256;
}  // namespace

const std::vector<std::string>& bridge_operations() {
  static const std::vector<std::string> ops = [] {
    std::vector<std::string> v;
    for (const auto& row : operations())
      if (!row.shown.empty()) v.emplace_back(row.name);
    return v;
  }();
  return ops;
}

// The guard selects what is checked: the permission derived from the command name, the target
// address itself, or the permission fixed in the operation's row.
Result<void> decide(std::string_view label, std::string_view address, const Operation& op, std::string_view target) {
  switch (op.guard) {
    case Guard::Command:
      if (policy::allowed(label, address, permission_for(target))) return ok();
      return fail(ErrorKind::Refused, refused_command_text(target));
    case Guard::Opener:
      if (policy::opener_allowed(label, address, target)) return ok();
      return refused("opener.openUrl");
    case Guard::Permission: break;
  }
  if (policy::allowed(label, address, op.permission)) return ok();
  return refused(op.shown.empty() ? op.name : op.shown);
}

Result<void> decide(std::string_view label, std::string_view address, std::string_view op, std::string_view target) {
  // An unknown name is refused rather than treated as an error of another kind, so callers see it
  // like a denied call.
  const Operation* row = find_operation(op);
  if (!row) return fail(ErrorKind::Refused, "bilinmeyen köprü işlemi: " + std::string(op));
  return decide(label, address, *row, target);
}

Result<void> DecisionCache::decide(std::string_view label, std::string_view address, const Operation& op,
                                   std::string_view target) {
  // Opener targets are addresses: too many to keep.
  if (op.guard == Guard::Opener) return bridge::decide(label, address, op, target);
  auto w = windows_.find(label);
  if (w == windows_.end()) w = windows_.emplace(std::string(label), Window{}).first;
  // Read before deciding: if the server address changes in between, the entry carries the older
  // generation and the next call drops it.
  const uint64_t generation = policy::server_origin_generation();
  // The size is tested before the insert, so a window can reach 257 decisions; the call after that
  // empties its whole map.
  if (w->second.address != address || w->second.generation != generation ||
      w->second.decisions.size() > kMaxDecisions) {
    w->second.decisions.clear();
    w->second.address = address;
    w->second.generation = generation;
  }
  // The newline keeps operation name and target apart, so two different pairs do not run together
  // into one key.
  std::string key = std::string(op.name) + '\n' + std::string(target);
  auto hit = w->second.decisions.find(key);
  if (hit == w->second.decisions.end())
    hit = w->second.decisions.emplace(std::move(key), bridge::decide(label, address, op, target)).first;
  return hit->second;
}

std::vector<std::string> policy_problems(const std::vector<policy::Capability>& capabilities) {
  std::set<std::string, std::less<>> checked;
  // Command rows are skipped because `decide` checks the permission of the command named in the
  // call, not the row's own.
  for (const auto& row : operations())
    if (row.guard != Guard::Command) checked.emplace(row.permission);
  std::set<std::string, std::less<>> commands;
  for (const auto& c : command_table()) commands.insert(permission_for(c.name));

  std::vector<std::string> problems;
  std::set<std::string, std::less<>> granted;
  for (const auto& cap : capabilities) {
    for (const auto& g : cap.grants) {
      granted.insert(g.permission);
      if (!checked.count(g.permission) && !commands.count(g.permission))
        problems.push_back(cap.identifier + ": permission " + g.permission + " is checked by no command or operation");
    }
  }
  // Grants were gathered across all capabilities, so one grant anywhere is enough for a command.
  for (const auto& p : commands)
    if (!granted.count(p)) problems.push_back("command permission " + p + " is granted by no capability");
  return problems;
}

}  // namespace tivli::bridge
