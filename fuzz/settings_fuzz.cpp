// The settings file reader, its writer's round trip, and the shortcut texts it carries.
#include <nlohmann/json.hpp>

#include "accelerator/accelerator.h"
#include "fuzz_check.h"
#include "settings/settings.h"
#include "util/text.h"

using namespace tivli;

namespace {

void check_shortcut(const std::string& text) {
  // Both uses read the same grammar; the settings hold global shortcuts.
  for (const auto use : {shortcuts::Use::Global, shortcuts::Use::Menu}) {
    const auto parsed = shortcuts::parse_accelerator(text, use);
    if (!parsed) {
      FUZZ_CHECK(!parsed.error().empty(), "rejected without a reason: %s", text.c_str());
      continue;
    }
    // The canonical text names the same combination.
    const std::string canonical = shortcuts::to_string(*parsed);
    const auto again = shortcuts::parse_accelerator(canonical, use);
    FUZZ_CHECK(again && *again == *parsed, "%s -> %s does not read back", text.c_str(), canonical.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto settings = parse_settings_file(text);
  if (!settings) return 0;
  FUZZ_CHECK(util::is_valid_utf8(text), "accepted a file that is not UTF-8");

  // Both written forms read back as the same record.
  const std::string file = settings_file_text(*settings);
  const auto from_file = parse_settings_file(file);
  FUZZ_CHECK(from_file && *from_file == *settings, "file form does not read back:\n%s", file.c_str());
  const std::string compact = settings_json(*settings);
  const auto from_compact = parse_settings_file(compact);
  FUZZ_CHECK(from_compact && *from_compact == *settings, "compact form does not read back: %s", compact.c_str());

  // Normalising the address is idempotent.
  const std::string url = normalize_server_url(settings->server_url);
  FUZZ_CHECK(normalize_server_url(url) == url, "normalising twice changes %s", url.c_str());

  check_shortcut(settings->toggle_shortcut);
  check_shortcut(settings->quick_shortcut);
  check_shortcut(settings->screenshot_shortcut);
  return 0;
}
