// Build step: compiles the capability files into C++ data. Whether their permissions match the
// command and operation tables is checked once those are built (check_policy.cpp).
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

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
        out << "        Grant{" << cpp_string(id) << ", {";
        if (p.is_object() && p.contains("allow")) {
          for (const auto& a : p.at("allow")) out << cpp_string(a) << ", ";
        }
        out << "}},\n";
      }
      out << "      },\n      " << (cap.value("server_origin", false) ? "true" : "false") << "},\n";
    }
    out << "  };\n  return caps;\n}\n\n}  // namespace tivli::policy\n";
    std::ofstream of(argv[2]);
    of << out.str();
    return of ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "gen_policy: " << e.what() << "\n";
    return 1;
  }
}
