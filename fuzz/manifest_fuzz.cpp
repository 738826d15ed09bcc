// The update manifest reader and the version rules it depends on. First line: the running
// version (0.3.0 when it does not parse); the rest: the manifest body.
#include "fuzz_check.h"
#include "update/manifest.h"
#include "update/semver.h"

using namespace tivli::update;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = tivli::fuzz::as_text(data, size);
  const size_t nl = input.find('\n');
  const std::string_view version_text = input.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  Version current = *parse_version("0.3.0");
  if (auto v = parse_version(version_text)) {
    current = *v;
    FUZZ_CHECK(compare(current, current) == 0, "a version is not equal to itself");
  }

  const auto result = read_manifest(body, current, current_target());
  if (!result.ok()) {
    FUZZ_CHECK(!result.error().empty(), "rejected without text");
    return 0;
  }
  if (!result.value()) return 0;
  const Update& u = *result.value();
  // An offered update is always newer than the running version.
  const auto offered = parse_version(u.version);
  FUZZ_CHECK(offered.has_value(), "offered version %s does not parse", u.version.c_str());
  FUZZ_CHECK(compare(*offered, current) > 0, "offered %s is not newer", u.version.c_str());
  FUZZ_CHECK(sign(compare(current, *offered)) == -sign(compare(*offered, current)), "compare is not antisymmetric");
  return 0;
}
