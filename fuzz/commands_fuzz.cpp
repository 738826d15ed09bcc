// Argument extraction and the inline work of every page command. The first byte picks the
// command, the second the state of the windows and directories, the rest is the JSON argument.
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "app/app.h"
#include "commands/commands.h"
#include "fake_shell.h"
#include "fuzz_check.h"
#include "settings/settings.h"
#include "util/text.h"

using namespace tivli;

namespace {

enum Flags : uint8_t {
  kMain = 1 << 0,
  kMainForeign = 1 << 1,  // the main window shows a page outside the fleet
  kQuick = 1 << 2,
  kQuickHidden = 1 << 3,
  kSettingsWindow = 1 << 4,
  kNoDirs = 1 << 5,
  kRawPayload = 1 << 6,
  kPending = 1 << 7,
};

void add_window(testing::FakeShell& sh, const std::string& label, std::string url, bool visible) {
  testing::FakeWindow w;
  w.desc.label = label;
  w.url = std::move(url);
  w.visible = visible;
  sh.windows[label] = w;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  const auto table = command_table();
  const std::string_view name = table[data[0] % table.size()].name;
  const uint8_t flags = data[1];
  Payload payload;
  payload.raw = flags & kRawPayload;
  payload.args = nlohmann::json::parse(fuzz::as_text(data + 2, size - 2), nullptr, /*allow_exceptions=*/false);
  if (payload.args.is_discarded()) return -1;

  const auto root = fuzz::scratch_dir() / "home";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  testing::FakeShell sh(root);
  sh.programs.clear();  // capture never starts a program
  sh.dirs_resolvable = !(flags & kNoDirs);
  if (flags & kMain) {
    add_window(sh, "main", flags & kMainForeign ? "https://example.invalid/page" : "http://127.0.0.1:48160/", true);
  }
  if (flags & kQuick) add_window(sh, "quick", "tivli-app://localhost/quick.html", !(flags & kQuickHidden));
  if (flags & kSettingsWindow) add_window(sh, "settings", "tivli-app://localhost/settings.html", true);

  App app(sh);
  app.register_state(Settings{});
  if (flags & kPending) app.state().set_pending_question("bekleyen soru");

  int replies = 0;
  Answer outcome = no_value();
  const bool known = dispatch(app, name, payload, [&](const Answer& o) {
    ++replies;
    outcome = o;
  });
  sh.join_threads();

  FUZZ_CHECK(known, "command %.*s not in the table", int(name.size()), name.data());
  FUZZ_CHECK(replies == 1, "%.*s answered %d times", int(name.size()), name.data(), replies);
  // Pages receive a value as JSON: it must parse. An error is a text the envelope quotes.
  const std::string& shown = outcome ? outcome->text : outcome.error();
  const auto answer = outcome ? nlohmann::json::parse(outcome->text, nullptr, false) : nlohmann::json();
  FUZZ_CHECK(!answer.is_discarded(), "answer is not JSON: %s", shown.c_str());

  if (name == "set_settings" && outcome.ok()) {
    // What was saved reads back as the record the page was given.
    const auto saved = settings_from_json(answer);
    FUZZ_CHECK(saved.ok(), "answer is not a settings record: %s", shown.c_str());
    const auto file = read_file(sh.config / "settings.json");
    const auto reread = parse_settings_file(file);
    FUZZ_CHECK(reread.has_value(), "saved file does not read back:\n%s", file.c_str());
    FUZZ_CHECK(*reread == *saved, "saved file differs from the answer:\n%s\n%s", file.c_str(), shown.c_str());
    FUZZ_CHECK(app.state().settings() == *saved, "state differs from the answer");
  }
  if (name == "get_settings") {
    const auto got = settings_from_json(answer);
    FUZZ_CHECK(outcome.ok() && got && *got == Settings{}, "%s", shown.c_str());
  }

  // The log is text: every line whole and valid UTF-8.
  const auto log = read_file(sh.logs / "tivli.log");
  FUZZ_CHECK(util::is_valid_utf8(log), "log is not UTF-8");
  FUZZ_CHECK(log.empty() || log.back() == '\n', "log ends inside a line");
  return 0;
}
