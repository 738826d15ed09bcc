// The page bridge's access decisions for every command and every bridge operation, from the five
// kinds of caller: (a) app-origin pages in each window, (b) a fleet page in `main`, (c) the same
// page in `quick`, (d) a page outside the fleet patterns in `main`, (e) an app page outside its
// own window.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bridge/access.h"
#include "commands/commands.h"

namespace tivli::bridge {
namespace {

// Checks decide(), which takes a window label, a page address, an operation and its argument,
// against expectations kept here as data. kCallers pairs windows with addresses and gives the
// grant expected for each pair, while kFleetCommands and kFleetOps spell out what the Fleet grant
// covers. The tests cross those callers with command_names() and bridge_operations(), so a newly
// registered command is expected to be refused to fleet pages until it is named here.
const std::set<std::string> kFleetCommands = {"app_version", "capture_screen", "get_settings", "log_event",
                                              "open_quick",  "open_settings",  "quick_reply",  "screenshot_to_chat",
                                              "set_badge",   "show_main"};
const std::set<std::string> kFleetOps = {"notification.isPermissionGranted", "notification.requestPermission",
                                         "notification.notify"};

// label and address are what decide() sees; name only tells the rows apart in a failure message.
struct Caller {
  const char* name;
  const char* label;
  const char* address;
  // The expected outcome: App gets whatever is registered, Fleet only the two sets above, Nothing
  // is refused throughout.
  enum { App, Fleet, Nothing } grants;
};

const Caller kCallers[] = {
    {"(a) splash in main", "main", "tivli-app://localhost/index.html", Caller::App},
    {"(a) palette in quick", "quick", "tivli-app://localhost/quick.html", Caller::App},
    {"(a) settings page in settings", "settings", "tivli-app://localhost/settings.html", Caller::App},
    {"(b) fleet page in main", "main", "http://127.0.0.1:48160/", Caller::Fleet},
    {"(b) fleet page by name, deep path", "main", "http://localhost:8787/studio?x=1#y", Caller::Fleet},
    {"(b) cloud page", "main", "https://app.tivli.example/desktop", Caller::Fleet},
    {"(c) fleet page in quick", "quick", "http://127.0.0.1:48160/", Caller::Nothing},
    {"(c) fleet page in settings", "settings", "http://127.0.0.1:48160/", Caller::Nothing},
    {"(d) other port in main", "main", "http://127.0.0.1:48161/", Caller::Nothing},
    {"(d) other site in main", "main", "https://example.org/", Caller::Nothing},
    {"(d) look-alike host in main", "main", "https://app.tivli.example.evil.org/", Caller::Nothing},
    {"(d) local file in main", "main", "file:///tmp/page.html", Caller::Nothing},
    {"app page in an unknown window", "other", "tivli-app://localhost/index.html", Caller::Nothing},
    // An app page has the app's rights in its own window only.
    {"(e) settings page in main", "main", "tivli-app://localhost/settings.html", Caller::Nothing},
    {"(e) settings page by its short path in main", "main", "tivli-app://localhost/settings", Caller::Nothing},
    {"(e) palette in main", "main", "tivli-app://localhost/quick.html", Caller::Nothing},
    {"(e) splash in settings", "settings", "tivli-app://localhost/index.html", Caller::Nothing},
    {"(e) the splash's fallback for an unknown path", "main", "tivli-app://localhost/other", Caller::Nothing},
};

TEST(BridgePolicy, EveryCommandFromEveryCaller) {
  for (const auto& c : kCallers) {
    for (auto name : command_names()) {
      const std::string cmd(name);
      const bool expect = c.grants == Caller::App || (c.grants == Caller::Fleet && kFleetCommands.count(cmd));
      auto allowed = decide(c.label, c.address, "invoke", cmd);
      EXPECT_EQ(allowed.ok(), expect) << c.name << " invoke " << cmd;
      if (!allowed) {
        // The whole failure is compared, kind and text, so rewording the refusal in the policy
        // breaks this test.
        EXPECT_EQ(allowed.failure(), fail(ErrorKind::Refused, "Command " + cmd + " not allowed by ACL")) << c.name;
      }
    }
  }
}

TEST(BridgePolicy, EveryBridgeOperationFromEveryCaller) {
  for (const auto& c : kCallers) {
    for (const auto& op : bridge_operations()) {
      // These two are decided by their argument, which is empty here; invoke is covered by the
      // test above and opener.openUrl by the one below.
      if (op == "invoke" || op == "opener.openUrl") continue;
      const bool expect = c.grants == Caller::App || (c.grants == Caller::Fleet && kFleetOps.count(op));
      auto allowed = decide(c.label, c.address, op, "");
      EXPECT_EQ(allowed.ok(), expect) << c.name << " " << op;
      if (!allowed) {
        EXPECT_EQ(allowed.kind(), ErrorKind::Refused);
        // Only a fragment is matched, so the rest of the message may vary with the operation.
        EXPECT_NE(allowed.error().find("izin verilmedi (erişim politikası)"), std::string::npos) << allowed.error();
      }
    }
  }
}

TEST(BridgePolicy, OpenerOnlyForAppPagesAndOnlyWebMailPhone) {
  const struct {
    const char* target;
    bool allowed_for_app_pages;
  } targets[] = {
      {"https://example.org/a", true}, {"http://example.org/", true}, {"mailto:a@b.example", true},
      {"tel:+905551112233", true},     {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"tivli://open?path=/", false},  {"data:text/html,x", false},
  };
  for (const auto& c : kCallers) {
    for (const auto& t : targets) {
      const bool expect = c.grants == Caller::App && t.allowed_for_app_pages;
      EXPECT_EQ(decide(c.label, c.address, "opener.openUrl", t.target).ok(), expect) << c.name << " opens " << t.target;
      // A followed link must get the same answer as an explicit opener.openUrl with that target.
      EXPECT_EQ(decide(c.label, c.address, "link", t.target).ok(), expect) << c.name << " link " << t.target;
    }
  }
}

TEST(BridgePolicy, UnknownOperationsAndCommandsAreRefused) {
  EXPECT_FALSE(decide("main", "tivli-app://localhost/", "fs.readFile", "").ok());
  // The app's own origin is used so that the refusal comes from the unknown name. The text has the
  // same form as for a known command that is denied.
  EXPECT_EQ(decide("main", "tivli-app://localhost/", "invoke", "rm_rf").error(), "Command rm_rf not allowed by ACL");
}

}  // namespace
}  // namespace tivli::bridge
