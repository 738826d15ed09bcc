#include "bridge/access.h"

#include "commands/commands.h"
#include "policy/policy.h"

namespace tivli::bridge {

namespace {
struct Op {
  const char* op;
  const char* shown;  // the name in the page's `__SHELL__`
  const char* permission;
};
constexpr Op kOps[] = {
    {"event.listen", "event.listen", "shell:event:listen"},
    {"window.setSize", "window.setSize", "shell:window:set-size"},
    {"window.hide", "window.hide", "shell:window:hide"},
    {"window.startDragging", "window.startDragging", "shell:window:start-dragging"},
    {"notification.isPermissionGranted", "notification.isPermissionGranted", "notification:is-permission-granted"},
    {"notification.requestPermission", "notification.requestPermission", "notification:request-permission"},
    {"notification.notify", "notification.sendNotification", "notification:notify"},
    {"clipboard.writeText", "clipboard.writeText", "clipboard:write-text"},
    {"autostart.enable", "autostart.enable", "autostart:enable"},
    {"autostart.disable", "autostart.disable", "autostart:disable"},
    {"autostart.isEnabled", "autostart.isEnabled", "autostart:is-enabled"},
};

std::string refused(std::string_view shown) { return std::string(shown) + " izin verilmedi (erişim politikası)"; }
}  // namespace

const std::vector<std::string>& bridge_operations() {
  static const std::vector<std::string> ops = [] {
    std::vector<std::string> v{"invoke", "opener.openUrl"};
    for (const auto& o : kOps) v.emplace_back(o.op);
    return v;
  }();
  return ops;
}

std::optional<std::string> refusal(std::string_view label, std::string_view address, std::string_view op,
                                   std::string_view target) {
  if (op == "invoke") {
    if (policy::allowed(label, address, permission_for(target))) return std::nullopt;
    return refused_command_text(target);
  }
  if (op == "opener.openUrl" || op == "link") {
    if (policy::opener_allowed(label, address, target)) return std::nullopt;
    return refused("opener.openUrl");
  }
  for (const auto& o : kOps)
    if (op == o.op) return policy::allowed(label, address, o.permission) ? std::nullopt : std::optional(refused(o.shown));
  return "bilinmeyen köprü işlemi: " + std::string(op);
}

}  // namespace tivli::bridge
