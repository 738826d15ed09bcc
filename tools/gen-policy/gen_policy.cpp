// Build step: checks the capability files against the command table and compiles them into
// C++ data. Fails the build when a command has no permission granted or a permission names
// no command or bridge operation.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"

namespace {

const std::set<std::string> kBridgeOperations = {
    "shell:event:listen", "shell:event:unlisten", "shell:event:emit", "shell:window:hide",
    "shell:window:set-size", "shell:window:start-dragging", "autostart:enable", "autostart:disable",
    "autostart:is-enabled", "clipboard:write-text", "notification:is-permission-granted",
    "notification:request-permission", "notification:notify", "opener:open-url",
};

std::string substitute(std::string text, const nlohmann::json& manifest) {
  for (const char* key : {"cloudOrigin", "secondCloudOrigin", "makerDomain"}) {
    const std::string token = std::string("${") + key + "}";
    for (size_t pos; (pos = text.find(token)) != std::string::npos;) {
      text.replace(pos, token.size(), manifest.at(key).get<std::string>());
    }
  }
  return text;
}

std::string cpp_string(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: gen_policy <manifest.json> <out.cpp> <capability.json>...\n";
    return 2;
  }
  try {
    std::ifstream mf(argv[1]);
    const auto manifest = nlohmann::json::parse(mf);
    std::set<std::string> allowed_commands;
    std::set<std::string> command_permissions;
    for (auto name : tivli::kCommandNames) {
      std::string p = "allow-" + std::string(name);
      for (char& c : p) if (c == '_') c = '-';
      command_permissions.insert(p);
    }
    bool ok = true;
    std::ostringstream out;
    out << "// Generated from config/capabilities by gen_policy. Do not edit.\n"
        << "#include \"policy/policy.h\"\n\nnamespace tivli::policy {\n\n"
        << "const std::vector<Capability>& capabilities() {\n  static const std::vector<Capability> caps = {\n";
    for (int i = 3; i < argc; ++i) {
      std::ifstream cf(argv[i]);
      const auto cap = nlohmann::json::parse(cf);
      out << "    Capability{" << cpp_string(cap.at("identifier")) << ",\n      {";
      for (const auto& w : cap.at("windows")) out << cpp_string(w) << ", ";
      out << "},\n      " << (cap.value("app_origin", false) ? "true" : "false") << ",\n      {";
      for (const auto& r : cap.at("remote")) out << cpp_string(substitute(r.get<std::string>(), manifest)) << ", ";
      out << "},\n      {\n";
      for (const auto& p : cap.at("permissions")) {
        const std::string id = p.is_string() ? p.get<std::string>() : p.at("identifier").get<std::string>();
        if (id.rfind("allow-", 0) == 0) {
          if (!command_permissions.count(id)) {
            std::cerr << argv[i] << ": permission " << id << " names no command\n";
            ok = false;
          }
          allowed_commands.insert(id);
        } else if (!kBridgeOperations.count(id)) {
          std::cerr << argv[i] << ": unknown permission " << id << "\n";
          ok = false;
        }
        out << "        Grant{" << cpp_string(id) << ", {";
        if (p.is_object() && p.contains("allow")) {
          for (const auto& a : p.at("allow")) out << cpp_string(a) << ", ";
        }
        out << "}},\n";
      }
      out << "      },\n      " << (cap.value("server_origin", false) ? "true" : "false") << "},\n";
    }
    for (const auto& p : command_permissions) {
      if (!allowed_commands.count(p)) {
        std::cerr << "command permission " << p << " is granted by no capability\n";
        ok = false;
      }
    }
    out << "  };\n  return caps;\n}\n\n}  // namespace tivli::policy\n";
    if (!ok) return 1;
    std::ofstream of(argv[2]);
    of << out.str();
    return of ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "gen_policy: " << e.what() << "\n";
    return 1;
  }
}
