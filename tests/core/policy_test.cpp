/*
 * Checks who may do what: a window label, a page address and a permission string go in, and the
 * policy answers yes or no. Built-in app pages, fleet pages and foreign addresses are tried
 * against commands, bridge operations and the opening of outside links. The configured server
 * address can add one more fleet origin; it is process-wide state, so tests that depend on it set
 * it first and clear it afterwards. The last test makes the same change through a settings save.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/commands.h"
#include "fixture.h"
#include "policy/policy.h"
#include "settings/settings.h"

namespace tivli::policy {
namespace {

// The configured server address is process-wide: each test sets its own and leaves none behind.
struct ServerAddress {
  explicit ServerAddress(std::string_view url) { set_server_address(url); }
  // Clears the address instead of putting back an earlier one, so guards do not nest: the end of
  // an inner one would also drop the outer one's address.
  ~ServerAddress() { set_server_address(""); }
};

TEST(Policy, OriginPatterns) {
  ServerAddress none("");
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
  ServerAddress none("");
  // The loop runs over every name command_names() gives, so a new command missing from this set
  // must be refused to fleet pages or the test fails.
  const std::set<std::string> fleet_commands = {"app_version", "capture_screen", "get_settings", "log_event",
                                                "open_quick",  "open_settings",  "quick_reply",  "screenshot_to_chat",
                                                "set_badge",   "show_main"};
  for (auto name : command_names()) {
    const std::string perm = permission_for(name);
    // A built-in page has the app's rights in its own window only: the splash in main, the
    // palette in quick, the settings page in settings; no other app-origin address has any.
    const struct {
      // For a built-in page the window and path decide, not the command, so one table serves each
      // command. The settings page passes with and without .html, and the bare root counts as the
      // index.
      const char* label;
      const char* address;
      bool allowed;
    } app_pages[] = {
        {"main", "tivli-app://localhost/", true},
        {"main", "tivli-app://localhost/index.html", true},
        {"quick", "tivli-app://localhost/quick.html", true},
        {"settings", "tivli-app://localhost/settings.html", true},
        {"settings", "tivli-app://localhost/settings", true},
        {"main", "tivli-app://localhost/settings.html", false},
        {"main", "tivli-app://localhost/quick.html", false},
        {"main", "tivli-app://localhost/settings?x=1#y", false},
        {"quick", "tivli-app://localhost/settings.html", false},
        {"settings", "tivli-app://localhost/index.html", false},
        {"quick", "tivli-app://localhost/", false},
        {"main", "tivli-app://localhost/unknown", false},
        {"main", "tivli-app://localhost/assets/index.js", false},
    };
    for (const auto& c : app_pages)
      EXPECT_EQ(allowed(c.label, c.address, perm), c.allowed) << c.label << " " << c.address << " " << name;
    const bool fleet = fleet_commands.count(std::string(name)) > 0;
    EXPECT_EQ(allowed("main", "http://127.0.0.1:48160/", perm), fleet) << name;
    EXPECT_EQ(allowed("main", "https://app.tivli.example/desktop", perm), fleet) << name;
    // The label is checked as well as the origin: the fleet address that passes in main fails in
    // quick, even for the listed commands.
    EXPECT_FALSE(allowed("quick", "http://127.0.0.1:48160/", perm)) << name;
    EXPECT_FALSE(allowed("other", "tivli-app://localhost/", perm)) << name;
    EXPECT_FALSE(allowed("main", "https://evil.test/", perm)) << name;
  }
  // The splash page in main has just passed for every command, so the spelling alone causes these
  // refusals: wrong letter case in one, a deny prefix in the other.
  EXPECT_FALSE(allowed("main", "tivli-app://localhost/", "allow-Get-Settings"));
  EXPECT_FALSE(allowed("main", "tivli-app://localhost/", "deny-get-settings"));
}

TEST(Policy, BridgeOperations) {
  ServerAddress none("");
  const struct {
    const char* perm;
    // The app column is asked from the settings page in its own window, the fleet column from a
    // fleet page in main. The last two operations are refused to both.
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
  ServerAddress none("");
  const char* app = "tivli-app://localhost/index.html";
  for (const char* ok : {"https://example.com/x", "http://localhost:3000/", "mailto:a@b.c", "tel:+905551112233"}) {
    EXPECT_TRUE(opener_allowed("main", app, ok)) << ok;
    // Same window and same target as above, refused because the page is a fleet page.
    EXPECT_FALSE(opener_allowed("main", "http://127.0.0.1:48160/", ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x/", "tivli://settings", "smb://x/"}) {
    EXPECT_FALSE(opener_allowed("main", app, bad)) << bad;
  }
}

// Only the exact origin a configured address names is added, and plain http only on loopback: a
// settings file must not open the fleet grants to a network neighbour or a wider pattern.
TEST(Policy, ServerOriginOfTheConfiguredAddress) {
  const struct {
    const char* server_url;
    const char* origin;
  } cases[] = {
      {"https://fleet.example.org/desktop?x=1#y", "https://fleet.example.org"},
      {"https://Fleet.Example.org:8443/", "https://fleet.example.org:8443"},
      {"https://fleet.example.org:443/", "https://fleet.example.org"},
      {"https://user:pw@fleet.example.org/", "https://fleet.example.org"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
      {"http://127.1:9000/", "http://127.0.0.1:9000"},
      {"http://127.20.30.40/", "http://127.20.30.40"},
      {"http://LOCALHOST:3000", "http://localhost:3000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://192.168.1.5:8000/", ""},
      {"http://fleet.example.org/", ""},
      {"http://127.evil.test/", ""},
      {"http://127.0.0.1.evil.test/", ""},
      {"http://localhost.evil.test:48160/", ""},
      {"http://[::2]/", ""},
      {"ws://127.0.0.1:9000/", ""},
      {"file:///home/u/fleet.html", ""},
      {"tivli-app://localhost/", ""},
      {"fleet.example.org", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server_origin(c.server_url), c.origin) << c.server_url;
}

TEST(Policy, ConfiguredServerIsAFleetOriginOfItsOwnExactly) {
  // One command that fleet pages have and one they lack, so both sides of the grant are tested on
  // the same page.
  const std::string set_badge = permission_for("set_badge");
  const std::string set_settings = permission_for("set_settings");
  {
    ServerAddress server("https://fleet.example.org:8443/desktop");
    // The path in the configured address does not narrow the grant: /studio passes though /desktop
    // was configured.
    for (const char* page : {"https://fleet.example.org:8443/", "https://fleet.example.org:8443/studio?x#y"}) {
      EXPECT_TRUE(is_fleet_or_app_page(page)) << page;
      EXPECT_TRUE(allowed("main", page, set_badge)) << page;
      EXPECT_TRUE(allowed("main", page, "notification:notify")) << page;
      // The fleet pages' grants, no more, and only in the main window.
      EXPECT_FALSE(allowed("main", page, set_settings)) << page;
      EXPECT_FALSE(allowed("quick", page, set_badge)) << page;
      EXPECT_FALSE(opener_allowed("main", page, "https://example.com/")) << page;
    }
    // The first five differ from the configured origin in one part: port left out, scheme, extra
    // subdomain, port number, longer host. The last carries the origin merely in its query.
    for (const char* other :
         {"https://fleet.example.org/", "http://fleet.example.org:8443/", "https://a.fleet.example.org:8443/",
          "https://fleet.example.org:8444/", "https://fleet.example.org.evil.test:8443/",
          "https://evil.test/?https://fleet.example.org:8443"}) {
      EXPECT_FALSE(is_fleet_or_app_page(other)) << other;
      EXPECT_FALSE(allowed("main", other, set_badge)) << other;
    }
  }
  // Cleared again: the origin is refused once more.
  EXPECT_FALSE(allowed("main", "https://fleet.example.org:8443/", set_badge));
  {
    ServerAddress server("http://127.0.0.1:9000/");
    EXPECT_TRUE(allowed("main", "http://127.0.0.1:9000/chat", set_badge));
    EXPECT_FALSE(allowed("main", "http://localhost:9000/", set_badge));
    EXPECT_FALSE(allowed("main", "https://127.0.0.1:9000/", set_badge));
  }
  {
    ServerAddress server("http://192.168.1.5:8000/");
    EXPECT_FALSE(allowed("main", "http://192.168.1.5:8000/", set_badge));
  }
}

TEST(Policy, GenerationMovesOnlyWithTheAddedOrigin) {
  ServerAddress none("");
  const uint64_t before = server_origin_generation();
  set_server_address("http://127.0.0.1:9000/");
  set_server_address("http://127.0.0.1:9000/studio");  // same origin
  set_server_address("http://10.0.0.1:9000/");         // adds none
  set_server_address("http://10.0.0.2:9000/");         // still none
  EXPECT_EQ(server_origin_generation() - before, 2u);
}

// A save moves the added origin with it; the start-up value comes from the loaded settings.
class PolicySettingsTest : public testing::CoreTest {};

TEST_F(PolicySettingsTest, SavedServerAddressTakesEffectAtOnce) {
  // The saves below set the real addresses; this guard's destructor clears the last of them for
  // later tests.
  ServerAddress guard("");
  Settings s;
  s.server_url = "http://127.0.0.1:9000";
  Payload p;
  p.args = {{"settings", nlohmann::json::parse(settings_json(s))}};
  Answer out = no_value();
  ASSERT_TRUE(dispatch(app, "set_settings", p, [&](const Answer& o) { out = o; }));
  ASSERT_TRUE(out.ok()) << out.error();
  // Fleet pages may call quick_reply, so the origin decides. The answer is read right after
  // dispatch returns, so the save must have taken effect by then.
  EXPECT_TRUE(allowed("main", "http://127.0.0.1:9000/", permission_for("quick_reply")));
  s.server_url = "https://fleet.example.org/";
  p.args = {{"settings", nlohmann::json::parse(settings_json(s))}};
  ASSERT_TRUE(dispatch(app, "set_settings", p, [&](const Answer& o) { out = o; }));
  // The second save replaces the added origin instead of keeping both.
  EXPECT_FALSE(allowed("main", "http://127.0.0.1:9000/", permission_for("quick_reply")));
  EXPECT_TRUE(allowed("main", "https://fleet.example.org/x", permission_for("quick_reply")));
}

}  // namespace
}  // namespace tivli::policy
