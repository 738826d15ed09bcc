// The line a later launch sends to the running instance over its socket.
#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "instance/instance.h"
#include "util/text.h"

using namespace tivli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  const auto args = instance::launch_arguments(line);
  if (!args) return 0;
  for (const auto& a : *args) FUZZ_CHECK(util::is_valid_utf8(a), "accepted an argument that is not UTF-8");
  // What a later launch writes for these arguments reads back as the same arguments.
  const std::string sent = nlohmann::json{{"args", *args}}.dump();
  const auto again = instance::launch_arguments(sent);
  FUZZ_CHECK(again && *again == *args, "does not read back: %s", sent.c_str());
  return 0;
}
