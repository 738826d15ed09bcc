#include <gtest/gtest.h>

#include <set>

#include "commands/commands.h"
#include "policy/policy.h"

namespace tivli::policy {
namespace {

TEST(Policy, OriginPatterns) {
  const struct {
    const char* address;
    bool fleet;
  } cases[] = {
      {"https://app.tivli.example/", true},
      {"https://app.tivli.example/desktop?x=1#y", true},
      {"https://ai.tivli.example/chat", true},
      {"https://other.tivli.example/", true},
      {"https://a.b.tivli.example/", true},
      {"http://127.0.0.1:48160/", true},
      {"http://localhost:48160/studio", true},
      {"http://127.0.0.1:8787/", true},
      {"http://LOCALHOST:8787/", true},
      {"tivli-app://localhost/index.html", true},
      // hostile or foreign
      {"https://app.tivli.example.evil.test/", false},
      {"https://evil.test/?u=https://app.tivli.example", false},
      {"https://user@evil.test", false},
      {"https://evil.test#https://app.tivli.example", false},
      {"http://app.tivli.example/", false},
      {"https://app.tivli.example:8443/", false},
      {"https://tivli.example/", false},
      {"https://eviltivli.example/", false},
      {"http://127.0.0.1:48161/", false},
      {"http://localhost.evil.test:48160/", false},
      {"https://127.0.0.1:48160/", false},
      {"tivli-app://evil/index.html", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_fleet_or_app_page(c.address), c.fleet) << c.address;
}

TEST(Policy, CommandGrantsByWindowAndOrigin) {
  const std::set<std::string> fleet_commands = {"app_version",     "capture_screen", "get_settings",
                                                "log_event",       "open_quick",     "open_settings",
                                                "quick_reply",     "screenshot_to_chat", "set_badge",
                                                "show_main"};
  for (auto name : kCommandNames) {
    const std::string perm = permission_for(name);
    for (const char* label : {"main", "quick", "settings"}) {
      EXPECT_TRUE(allowed(label, "tivli-app://localhost/quick.html", perm)) << label << " " << name;
    }
    const bool fleet = fleet_commands.count(std::string(name)) > 0;
    EXPECT_EQ(allowed("main", "http://127.0.0.1:48160/", perm), fleet) << name;
    EXPECT_EQ(allowed("main", "https://app.tivli.example/desktop", perm), fleet) << name;
    EXPECT_FALSE(allowed("quick", "http://127.0.0.1:48160/", perm)) << name;
    EXPECT_FALSE(allowed("other", "tivli-app://localhost/", perm)) << name;
    EXPECT_FALSE(allowed("main", "https://evil.test/", perm)) << name;
  }
  EXPECT_FALSE(allowed("main", "tivli-app://localhost/", "allow-Get-Settings"));
  EXPECT_FALSE(allowed("main", "tivli-app://localhost/", "deny-get-settings"));
}

TEST(Policy, BridgeOperations) {
  const struct {
    const char* perm;
    bool app, fleet;
  } cases[] = {
      {"shell:event:listen", true, false},
      {"shell:window:set-size", true, false},
      {"shell:window:hide", true, false},
      {"shell:window:start-dragging", true, false},
      {"clipboard:write-text", true, false},
      {"autostart:enable", true, false},
      {"autostart:is-enabled", true, false},
      {"notification:notify", true, true},
      {"notification:request-permission", true, true},
      {"deep-link:get-current", false, false},
      {"global-shortcut:register", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed("settings", "tivli-app://localhost/settings.html", c.perm), c.app) << c.perm;
    EXPECT_EQ(allowed("main", "http://localhost:48160/", c.perm), c.fleet) << c.perm;
    EXPECT_FALSE(allowed("main", "https://evil.test/", c.perm)) << c.perm;
  }
}

TEST(Policy, OpenerScope) {
  const char* app = "tivli-app://localhost/index.html";
  for (const char* ok : {"https://example.com/x", "http://localhost:3000/", "mailto:a@b.c", "tel:+905551112233"}) {
    EXPECT_TRUE(opener_allowed("main", app, ok)) << ok;
    EXPECT_FALSE(opener_allowed("main", "http://127.0.0.1:48160/", ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "tivli://settings", "smb://x/"}) {
    EXPECT_FALSE(opener_allowed("main", app, bad)) << bad;
  }
}

}  // namespace
}  // namespace tivli::policy
