// The URL parser. Differential check: a parsed URL's serialisation parses again to the same text.
// An input with a line break is "base\nrelative": the relative reference is resolved against it.
#include "fuzz_check.h"
#include "url/url.h"
#include "util/text.h"

using namespace tivli;

namespace {

void check_round_trip(const url::Url& u, std::string_view input) {
  const std::string href = u.href();
  FUZZ_CHECK(util::is_valid_utf8(href), "href is not UTF-8");
  const auto again = url::parse(href);
  FUZZ_CHECK(again.has_value(), "input:\n%.*s\nhref %s does not parse", int(input.size()), input.data(), href.c_str());
  FUZZ_CHECK(again->href() == href, "input:\n%.*s\nhref    %s\nreparsed %s", int(input.size()), input.data(),
             href.c_str(), again->href().c_str());
  FUZZ_CHECK(again->origin() == u.origin(), "origin %s vs %s", u.origin().c_str(), again->origin().c_str());
  // The accessors are pieces of the serialisation.
  FUZZ_CHECK(href.rfind(u.protocol(), 0) == 0, "protocol");
  FUZZ_CHECK(href.find(u.pathname()) != std::string::npos, "pathname");
  FUZZ_CHECK(href.find(u.search()) != std::string::npos, "search");
  FUZZ_CHECK(href.find(u.hash()) != std::string::npos, "hash");
  (void)u.host_port();
  (void)u.port_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  if (const auto u = url::parse(input)) check_round_trip(*u, input);

  if (const size_t nl = input.find('\n'); nl != std::string_view::npos) {
    const std::string_view base_text = input.substr(0, nl);
    const std::string_view relative = input.substr(nl + 1);
    if (const auto base = url::parse(base_text)) {
      if (const auto u = url::parse(relative, &*base)) check_round_trip(*u, input);
      // Replacing the path keeps the URL serialisable and stable.
      url::Url copy = *base;
      copy.set_pathname(relative);
      check_round_trip(copy, input);
    }
  }
  return 0;
}
