// The line a later launch sends to the running instance over its socket.
#include "fuzz_check.h"
#include "instance/instance.h"
#include "util/text.h"

using namespace tivli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  const auto launch = instance::parse_launch(line);
  if (!launch) return 0;
  for (const auto& a : launch->args) FUZZ_CHECK(util::is_valid_utf8(a), "accepted an argument that is not UTF-8");
  FUZZ_CHECK(launch->activation_token.find_first_of(" \n\r\t") == std::string::npos, "accepted a token with spaces");
  // What a later launch writes for this launch reads back as the same launch.
  const std::string sent = instance::launch_line(*launch);
  const auto again = instance::parse_launch(sent);
  FUZZ_CHECK(again && *again == *launch, "does not read back: %s", sent.c_str());
  return 0;
}
