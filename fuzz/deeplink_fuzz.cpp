// The deep-link parser, the form decoder and the handling of a link against a recording shell.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "deeplink/deeplink.h"
#include "fake_shell.h"
#include "fuzz_check.h"
#include "url/form.h"
#include "util/text.h"

using namespace tivli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view link = fuzz::as_text(data, size);

  const DeepLink d = parse_deep_link(link);
  FUZZ_CHECK(link.find(d.host) != std::string_view::npos, "host is not from the link");
  FUZZ_CHECK(d.host.find_first_of("/?#@") == std::string::npos, "host %s", d.host.c_str());
  FUZZ_CHECK(d.query.find('#') == std::string::npos, "query holds the fragment");
  FUZZ_CHECK(d.path.empty() || d.path[0] == '/', "path %s", d.path.c_str());

  const auto form = url::parse_form(d.query);
  for (const auto& [name, value] : form) {
    FUZZ_CHECK(util::is_valid_utf8(name) && util::is_valid_utf8(value), "form pair is not UTF-8");
    // Values travel into page scripts as JSON string literals; they must read back unchanged.
    const auto literal = nlohmann::json::parse(util::json_string_literal(value), nullptr, false);
    FUZZ_CHECK(literal.is_string() && literal.get<std::string>() == value, "literal of a form value differs");
  }
  const std::string sanitized = url::utf8_sanitize(link);
  FUZZ_CHECK(util::is_valid_utf8(sanitized) && url::utf8_sanitize(sanitized) == sanitized, "utf8_sanitize");
  if (util::is_valid_utf8(link)) FUZZ_CHECK(sanitized == link, "utf8_sanitize changed valid text");
  (void)url::percent_decode(link);

  // The whole route, with every window present, nothing written to disk.
  testing::FakeShell sh(fuzz::scratch_dir() / "home");
  sh.dirs_resolvable = false;
  for (const char* label : {"main", "quick"}) {
    testing::FakeWindow w;
    w.desc.label = label;
    w.url = label == std::string("main") ? "http://127.0.0.1:48160/" : "tivli-app://localhost/quick.html";
    w.visible = size % 2;
    sh.windows[label] = w;
  }
  App app(sh);
  app.register_state(Settings{});
  handle_deep_link(app, {std::string(link)});
  sh.join_threads();
  return 0;
}
