// The desktop facilities against the tests' own portal and tray watcher on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "linux_desktop/portal_request.h"
#include "linux_desktop/portal_screenshot.h"
#include "linux_desktop/portal_shortcuts.h"
#include "linux_desktop/repeat_gate.h"
#include "linux_desktop/tray_host_watch.h"

namespace tivli::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Runs the default main context until `done` holds. The limit only keeps a broken build from
// hanging the test run; it is not what the tests measure.
bool run_until(const std::function<bool()>& done) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      20,
      [](gpointer p) {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // Wakes the loop now and then for conditions that no event of this context announces (a file
  // the portal writes, a name on the bus).
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(guard);
  return done();
}

// Lets already queued messages be handled (signals the bus has delivered by now).
void settle(GDBusConnection* conn) {
  // A round trip to the bus: everything sent to us before its answer has arrived by then.
  GVariant* r =
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (r) g_variant_unref(r);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool name_has_owner(GDBusConnection* conn, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}

// Children end with the test: a test killed by its timeout leaves no bus or portal behind.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// A private session bus without service activation (no real portal or watcher can start), and
// services on it that the tests start and stop.
class PrivateBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tivli-linux-desktop-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                                     << "</listen><auth>EXTERNAL</auth><policy context='default'>"
                                        "<allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
                                        "<allow own='*'/></policy></busconfig>";
    const std::string conf = "--config-file=" + (dir_ / "bus.conf").string();
    const char* argv[] = {"dbus-daemon", conf.c_str(), "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    GError* error = nullptr;
    const auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, flags, die_with_parent, nullptr,
                                         &daemon_, nullptr, &out, nullptr, &error))
        << (error ? error->message : "");
    std::string line;
    char c;
    for (;;) {
      const ssize_t n = read(out, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || c == '\n') break;
      line += c;
    }
    close(out);
    ASSERT_FALSE(line.empty()) << "dbus-daemon printed no address";
    address_ = line;
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    conn_ = g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
    ASSERT_NE(conn_, nullptr) << (error ? error->message : "");
  }

  static void TearDownTestSuite() {
    if (conn_) g_object_unref(conn_);
    conn_ = nullptr;
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      waitpid(daemon_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void TearDown() override {
    while (!services_.empty()) stop(services_.back().first);
    settle(conn_);
  }

  // Starts `argv` on the bus and waits until it owns `name`.
  GPid start(std::vector<std::string> argv, const char* name) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    const bool started = g_spawn_async(nullptr, args.data(), nullptr,
                                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                       die_with_parent, nullptr, &pid, &error);
    EXPECT_TRUE(started) << argv[0] << ": " << (error ? error->message : "");
    if (!started) return 0;
    services_.emplace_back(pid, name);
    EXPECT_TRUE(run_until([&] { return name_has_owner(conn_, name); })) << argv[0] << " never owned " << name;
    return pid;
  }

  // Stops a service and waits until its name is free again.
  void stop(GPid pid) {
    for (auto it = services_.begin(); it != services_.end(); ++it) {
      if (it->first != pid) continue;
      const std::string name = it->second;
      services_.erase(it);
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      EXPECT_TRUE(run_until([&] { return !name_has_owner(conn_, name.c_str()); }));
      return;
    }
  }

  GPid start_portal(std::vector<std::string> flags = {}) {
    log_ = dir_ / ("portal-" + std::to_string(++portal_runs_) + ".jsonl");
    std::vector<std::string> argv = {TIVLI_TEST_PORTAL, "--log", log_.string()};
    argv.insert(argv.end(), flags.begin(), flags.end());
    return start(argv, kPortalBusName);
  }

  // The JSON lines the portal wrote of one kind of event.
  std::vector<nlohmann::json> portal_events(const std::string& event) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == event) out.push_back(j);
    }
    return out;
  }

  void test_portal_call(const char* method, GVariant* params) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn_, kPortalBusName, kPortalObjectPath, "dev.tivli.TestPortal", method,
                                              params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(r, nullptr) << method << ": " << (error ? error->message : "");
    g_variant_unref(r);
  }

  static inline fs::path dir_;
  static inline std::string address_;
  static inline GPid daemon_ = 0;
  static inline GDBusConnection* conn_ = nullptr;
  static inline int portal_runs_ = 0;
  std::vector<std::pair<GPid, std::string>> services_;
  fs::path log_;
};

const std::vector<PortalShortcut> kDefaults = {
    {"toggle", "Tivli'yi göster veya gizle", "CmdOrCtrl+Shift+E"},
    {"quick", "Hızlı Sor", "CmdOrCtrl+Shift+Space"},
    {"screenshot", "Ekran görüntüsünü sohbete ekle", "Super+Alt+K"},
};

// Binds and waits for the report.
BindReport bind_and_wait(PortalGlobalShortcuts& portal, std::vector<PortalShortcut> shortcuts) {
  std::optional<BindReport> report;
  portal.bind(std::move(shortcuts), [&](BindReport r) { report = std::move(r); });
  EXPECT_TRUE(run_until([&] { return report.has_value(); }));
  return report ? std::move(*report) : BindReport{};
}

using GlobalShortcutsPortal = PrivateBus;

TEST_F(GlobalShortcutsPortal, BindsTheThreeWithTheirTriggersAndEachActivationActsOnce) {
  start_portal();
  std::vector<std::string> activated;
  PortalGlobalShortcuts portal([&](const PortalShortcut& s) { activated.push_back(s.id + " " + s.accelerator); },
                               conn_);
  const auto version = portal.available();
  ASSERT_TRUE(version.ok()) << version.error();

  const BindReport report = bind_and_wait(portal, kDefaults);
  ASSERT_EQ(report.outcomes.size(), 3u);
  const char* triggers[] = {"CTRL+SHIFT+e", "CTRL+SHIFT+space", "ALT+LOGO+k"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(report.outcomes[i].trigger.ok()) << report.outcomes[i].trigger.error();
    EXPECT_EQ(report.outcomes[i].shortcut, kDefaults[i]);
    EXPECT_EQ(*report.outcomes[i].trigger, triggers[i]);  // this portal describes a trigger by itself
  }

  // What the desktop was asked for: one session, the three with descriptions and triggers, and
  // the session handle the portal gave.
  const auto sessions = portal_events("create-session");
  const auto binds = portal_events("bind");
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0]["session"], sessions[0]["session"]);
  EXPECT_EQ(binds[0]["session"], portal.session_handle());
  EXPECT_EQ(binds[0]["parent_window"], "");
  EXPECT_EQ(binds[0]["shortcuts"], nlohmann::json::parse(R"([
    {"id":"toggle","description":"Tivli'yi göster veya gizle","preferred_trigger":"CTRL+SHIFT+e"},
    {"id":"quick","description":"Hızlı Sor","preferred_trigger":"CTRL+SHIFT+space"},
    {"id":"screenshot","description":"Ekran görüntüsünü sohbete ekle","preferred_trigger":"ALT+LOGO+k"}])"));

  // A held shortcut: Activated repeated five times, then Deactivated — one action.
  test_portal_call("Activate", g_variant_new("(su)", "quick", 5u));
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick CmdOrCtrl+Shift+Space"}));

  // Pressed again after the release: a second action. Press/Press/Release: one more.
  test_portal_call("Activate", g_variant_new("(su)", "quick", 0u));
  test_portal_call("Press", g_variant_new("(s)", "screenshot"));
  test_portal_call("Press", g_variant_new("(s)", "screenshot"));
  test_portal_call("Release", g_variant_new("(s)", "screenshot"));
  test_portal_call("Press", g_variant_new("(s)", "toggle"));
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick CmdOrCtrl+Shift+Space", "quick CmdOrCtrl+Shift+Space",
                                                 "screenshot Super+Alt+K", "toggle CmdOrCtrl+Shift+E"}));
}

TEST_F(GlobalShortcutsPortal, BindingAgainReplacesTheSessionAndFollowsTheNewSettings) {
  start_portal();
  std::vector<std::string> activated;
  PortalGlobalShortcuts portal([&](const PortalShortcut& s) { activated.push_back(s.id + " " + s.accelerator); },
                               conn_);
  (void)bind_and_wait(portal, kDefaults);
  const std::string first = portal.session_handle();
  test_portal_call("Press", g_variant_new("(s)", "quick"));  // held while the settings are saved
  settle(conn_);

  auto changed = kDefaults;
  changed[1].accelerator = "Ctrl+Alt+Q";
  changed[2].accelerator = "  ";  // turned off
  const BindReport report = bind_and_wait(portal, changed);
  ASSERT_EQ(report.outcomes.size(), 2u);  // the blank one is skipped, not refused
  EXPECT_EQ(*report.outcomes[1].trigger, "CTRL+ALT+q");

  // The same name again (the desktop keeps its record of the shortcuts under it), asked for only
  // after the earlier session was closed.
  EXPECT_EQ(portal.session_handle(), first);
  ASSERT_EQ(portal_events("create-session").size(), 2u);
  const auto closed = portal_events("session-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["session"], first);
  const auto binds = portal_events("bind");
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[1]["session"], portal.session_handle());
  EXPECT_EQ(binds[1]["shortcuts"].size(), 2u);
  EXPECT_EQ(binds[1]["shortcuts"][1]["preferred_trigger"], "CTRL+ALT+q");

  // The new session's shortcut acts (the hold of the old session is forgotten), with the new text.
  test_portal_call("Activate", g_variant_new("(su)", "quick", 0u));
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick CmdOrCtrl+Shift+Space", "quick Ctrl+Alt+Q"}));

  portal.unbind();
  EXPECT_TRUE(run_until([&] { return portal_events("session-closed").size() == 2; }));
  EXPECT_EQ(portal.session_handle(), "");
}

TEST_F(GlobalShortcutsPortal, ShortcutsThatCannotBeBoundSayWhy) {
  start_portal({"--early-response"});  // answers before the call returns: subscribed in time?
  PortalGlobalShortcuts portal([](const PortalShortcut&) {}, conn_);
  const BindReport report = bind_and_wait(portal, {
                                                      {"toggle", "a", "CmdOrCtrl+Shift+E"},
                                                      {"quick", "b", "Ctrl+Shift+E"},  // the same combination
                                                      {"screenshot", "c", "Ctrl+IntlRo"},
                                                  });
  ASSERT_EQ(report.outcomes.size(), 3u);
  EXPECT_TRUE(report.outcomes[0].trigger.ok());
  ASSERT_FALSE(report.outcomes[1].trigger.ok());
  EXPECT_EQ(report.outcomes[1].trigger.error(), "Ctrl+Shift+E bu uygulamada zaten kayıtlı");
  ASSERT_FALSE(report.outcomes[2].trigger.ok());
  EXPECT_EQ(report.outcomes[2].trigger.error(), "bu tuş genel kısayol olamaz: IntlRo");
  const auto binds = portal_events("bind");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0]["shortcuts"].size(), 1u);  // only what can be bound is sent
}

TEST_F(GlobalShortcutsPortal, TheUserRefusingTheBindingFailsEveryShortcut) {
  start_portal({"--bind-response", "1"});
  PortalGlobalShortcuts portal([](const PortalShortcut&) {}, conn_);
  const BindReport report = bind_and_wait(portal, kDefaults);
  ASSERT_EQ(report.outcomes.size(), 3u);
  for (const auto& o : report.outcomes) {
    ASSERT_FALSE(o.trigger.ok());
    EXPECT_EQ(o.trigger.error(), "kullanıcı kısayolları onaylamadı");
  }
}

TEST_F(GlobalShortcutsPortal, WithoutTheInterfaceOrThePortalNothingClaimsToWork) {
  const struct {
    const char* name;
    bool run_portal;
  } cases[] = {{"portal without GlobalShortcuts", true}, {"no portal at all", false}};
  for (const auto& c : cases) {
    GPid pid = c.run_portal ? start_portal({"--no-global-shortcuts"}) : 0;
    PortalGlobalShortcuts portal([](const PortalShortcut&) {}, conn_);
    const auto version = portal.available();
    ASSERT_FALSE(version.ok()) << c.name;
    EXPECT_EQ(version.error().rfind("masaüstü portalı genel kısayol sunmuyor (", 0), 0u) << version.error();
    const BindReport report = bind_and_wait(portal, kDefaults);
    ASSERT_EQ(report.outcomes.size(), 3u) << c.name;
    for (const auto& o : report.outcomes) {
      ASSERT_FALSE(o.trigger.ok()) << c.name;
      EXPECT_EQ(o.trigger.error().rfind("genel kısayol portalı kullanılamıyor: ", 0), 0u) << o.trigger.error();
    }
    if (pid) stop(pid);
  }
}

TEST_F(GlobalShortcutsPortal, ADestroyedFacilityClosesItsSessionAndDropsLateAnswers) {
  start_portal();
  bool called = false;
  {
    PortalGlobalShortcuts portal([](const PortalShortcut&) {}, conn_);
    (void)bind_and_wait(portal, kDefaults);
    portal.bind(kDefaults, [&](BindReport) { called = true; });  // still pending when destroyed
  }
  settle(conn_);
  run_until([&] {
    const size_t closed = portal_events("session-closed").size();
    return closed >= 1 && closed == portal_events("create-session").size();
  });
  settle(conn_);
  EXPECT_FALSE(called);
  // Every session opened was closed again: none stays bound for an application that left.
  EXPECT_EQ(portal_events("session-closed").size(), portal_events("create-session").size());
}

// KDE Plasma 5.27 registers only the shortcuts CreateSession names, and answers BindShortcuts
// with those; it names its record of them after the session token, which stays the same from
// launch to launch.
TEST_F(GlobalShortcutsPortal, APortalThatTakesTheShortcutsAtCreationBindsThemUnderOneName) {
  start_portal({"--plasma-5-27"});
  for (int launch = 0; launch < 2; ++launch) {
    std::vector<std::string> activated;
    PortalGlobalShortcuts portal([&](const PortalShortcut& s) { activated.push_back(s.id); }, conn_);
    const BindReport report = bind_and_wait(portal, kDefaults);
    ASSERT_EQ(report.outcomes.size(), 3u);
    for (const auto& o : report.outcomes) EXPECT_TRUE(o.trigger.ok()) << o.shortcut.id << ": " << o.trigger.error();
    const auto sessions = portal_events("create-session");
    ASSERT_EQ(sessions.size(), size_t(launch + 1));
    EXPECT_EQ(sessions.back()["shortcuts"], portal_events("bind").back()["shortcuts"]);
    EXPECT_EQ(sessions.back()["shortcuts"].size(), 3u);
    const std::string handle = sessions.back()["session"];
    EXPECT_EQ(handle.substr(handle.rfind('/') + 1), PortalGlobalShortcuts::kSessionToken);
    test_portal_call("Activate", g_variant_new("(su)", "screenshot", 0u));
    settle(conn_);
    EXPECT_EQ(activated, (std::vector<std::string>{"screenshot"}));
  }
}

// Saved twice in a row: the second binding waits for the first session's answer and its close
// (both ask for the same session name, which the portal refuses while one is open).
TEST_F(GlobalShortcutsPortal, BindingsInQuickSuccessionAskForOneSessionAtATime) {
  start_portal({"--session-delay", "300"});
  PortalGlobalShortcuts portal([](const PortalShortcut&) {}, conn_);
  bool first_reported = false;
  portal.bind(kDefaults, [&](BindReport) { first_reported = true; });
  ASSERT_TRUE(run_until([&] { return portal_events("create-session").size() == 1; }));  // asked, not answered
  auto changed = kDefaults;
  changed[1].accelerator = "Ctrl+Alt+Q";
  const BindReport report = bind_and_wait(portal, changed);
  EXPECT_FALSE(first_reported);  // overtaken
  ASSERT_EQ(report.outcomes.size(), 3u);
  for (const auto& o : report.outcomes) EXPECT_TRUE(o.trigger.ok()) << o.shortcut.id << ": " << o.trigger.error();
  const auto binds = portal_events("bind");
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0]["shortcuts"][1]["preferred_trigger"], "CTRL+ALT+q");
}

// KDE keeps the combination its record holds: a changed setting binds, but to the old key. It
// still acts; the outcome says the setting's combination does not.
TEST_F(GlobalShortcutsPortal, AShortcutBoundToAnotherCombinationSaysSo) {
  start_portal({"--plasma-5-27"});
  std::vector<std::string> activated;
  PortalGlobalShortcuts portal([&](const PortalShortcut& s) { activated.push_back(s.id); }, conn_);
  (void)bind_and_wait(portal, kDefaults);
  auto changed = kDefaults;
  changed[1].accelerator = "Ctrl+Alt+Q";
  const BindReport report = bind_and_wait(portal, changed);
  ASSERT_EQ(report.outcomes.size(), 3u);
  EXPECT_TRUE(report.outcomes[0].trigger.ok());
  ASSERT_FALSE(report.outcomes[1].trigger.ok());
  EXPECT_TRUE(report.outcomes[1].acts);
  EXPECT_EQ(report.outcomes[1].trigger.error(),
            "masaüstü bu işlemi Ctrl+Shift+Space ile çalıştırıyor; değiştirmek için masaüstünün kısayol ayarları");
  test_portal_call("Activate", g_variant_new("(su)", "quick", 0u));
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick"}));
}

// A desktop that fires a shortcut without a key (KDE's shortcut service over D-Bus: timestamp 0,
// no Deactivated) must not leave it held for good: the next press acts. So does a press after a
// real press whose release got lost.
TEST_F(GlobalShortcutsPortal, AnActivationWithoutAReleaseDoesNotSwallowTheNext) {
  start_portal();
  std::vector<std::string> activated;
  PortalGlobalShortcuts portal([&](const PortalShortcut& s) { activated.push_back(s.id); }, conn_);
  (void)bind_and_wait(portal, kDefaults);
  test_portal_call("Invoke", g_variant_new("(s)", "quick"));
  settle(conn_);
  g_usleep((RepeatGate::kHoldLapseMs + 200) * 1000);
  test_portal_call("Activate", g_variant_new("(su)", "quick", 3u));  // a real key, held
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick", "quick"}));

  test_portal_call("Press", g_variant_new("(s)", "toggle"));  // its release never comes
  settle(conn_);
  g_usleep((RepeatGate::kHoldLapseMs + 200) * 1000);
  test_portal_call("Press", g_variant_new("(s)", "toggle"));
  settle(conn_);
  EXPECT_EQ(activated, (std::vector<std::string>{"quick", "quick", "toggle", "toggle"}));
}

TEST_F(GlobalShortcutsPortal, TheApplicationNamesItselfToThePortal) {
  EXPECT_FALSE(register_host_app_id(conn_, "dev.tivli.desktop").ok());  // no portal: an error, no hang
  start_portal();
  const auto registered = register_host_app_id(conn_, "dev.tivli.desktop");
  ASSERT_TRUE(registered.ok()) << registered.error();
  const auto events = portal_events("register");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["app_id"], "dev.tivli.desktop");
}

using ScreenshotPortal = PrivateBus;

TEST_F(ScreenshotPortal, AnswersBecomeAPictureCancelOrFailure) {
  const fs::path png = dir_ / "shot.png";
  const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-fixture", 25);
  std::ofstream(png, std::ios::binary) << png_bytes;
  const fs::path empty = dir_ / "empty.png";
  std::ofstream(empty, std::ios::binary).flush();
  start_portal();

  using K = ErrorKind;
  const struct {
    const char* name;
    uint32_t response;
    fs::path file;
    std::optional<K> kind;  // none: a picture
    const char* error;
  } cases[] = {
      {"picture", 0, png, std::nullopt, ""},
      {"cancelled", 1, {}, K::Cancelled, "iptal"},
      {"failed", 2, {}, K::Failed, "ekran görüntüsü alınamadı (portal yanıtı 2)"},
      {"an empty picture is no picture", 0, empty, K::Cancelled, "iptal"},
      {"no address in the answer", 0, {}, K::Failed, "portal resmin adresini vermedi"},
      {"an address that is gone", 0, dir_ / "gone.png", K::Failed, "portalın verdiği resim okunamadı: "},
  };
  for (const auto& c : cases) {
    test_portal_call("SetScreenshot", g_variant_new("(us)", c.response, c.file.c_str()));
    PortalCaptureOptions options;
    options.conn = conn_;
    options.parent_window = "x11:1a";
    const Result<Picture> capture = portal_screenshot(options);
    ASSERT_EQ(capture.ok(), !c.kind) << c.name << ": " << (capture ? "" : capture.error());
    if (capture) {
      EXPECT_EQ(capture->bytes, png_bytes);
      EXPECT_EQ(capture->mime, "image/png");
    } else {
      EXPECT_EQ(capture.kind(), *c.kind) << c.name;
      EXPECT_EQ(capture.error().rfind(c.error, 0), 0u) << c.name << ": " << capture.error();
    }
  }
  const auto asked = portal_events("screenshot");
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[0]["interactive"], true);
  EXPECT_EQ(asked[0]["parent_window"], "x11:1a");
  EXPECT_TRUE(fs::exists(png));  // the desktop's file is left where it put it, unless asked
}

TEST_F(ScreenshotPortal, ThePictureFileIsDeletedWhenAsked) {
  const fs::path png = dir_ / "delete-me.png";
  std::ofstream(png, std::ios::binary) << "\x89PNG\r\n\x1a\nrest";
  start_portal({"--screenshot-file", png.string(), "--early-response"});
  PortalCaptureOptions options;
  options.conn = conn_;
  options.delete_file = true;
  const Result<Picture> capture = portal_screenshot(options);
  EXPECT_TRUE(capture.ok()) << capture.error();
  EXPECT_FALSE(fs::exists(png));
}

TEST_F(ScreenshotPortal, WithoutTheInterfaceOrThePortalTheToolsAreNext) {
  for (bool run_portal : {true, false}) {
    GPid pid = run_portal ? start_portal({"--no-screenshot"}) : 0;
    PortalCaptureOptions options;
    options.conn = conn_;
    const Result<Picture> capture = portal_screenshot(options);
    ASSERT_FALSE(capture.ok()) << run_portal;
    EXPECT_EQ(capture.kind(), ErrorKind::Unavailable) << run_portal;
    EXPECT_EQ(capture.error().rfind("ekran görüntüsü portalı yok: ", 0), 0u) << capture.error();
    if (pid) stop(pid);
  }
}

using TrayHost = PrivateBus;

TEST_F(TrayHost, FollowsTheWatcherAndItsHost) {
  std::vector<bool> reports;
  TrayHostWatch watch([&](bool present) { reports.push_back(present); }, conn_);
  // No watcher on the bus: no tray.
  ASSERT_TRUE(run_until([&] { return watch.present().has_value(); }));
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_FALSE(tray_host_registered(conn_));

  // A watcher without a host (stock GNOME with a watcher but no extension): still none.
  GPid bare = start({TIVLI_SNI_WATCHER, "--no-host"}, "org.kde.StatusNotifierWatcher");
  settle(conn_);
  EXPECT_FALSE(tray_host_registered(conn_));
  EXPECT_EQ(reports, std::vector<bool>{false});

  // A host registers with it.
  GVariant* r = g_dbus_connection_call_sync(conn_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                                            g_variant_new("(s)", "org.kde.StatusNotifierHost-1"), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(run_until([&] { return reports.size() == 2; }));
  EXPECT_TRUE(reports.back());
  EXPECT_TRUE(tray_host_registered(conn_));

  // The watcher goes away, and one with a host comes.
  stop(bare);
  ASSERT_TRUE(run_until([&] { return reports.size() == 3; }));
  EXPECT_FALSE(reports.back());
  start({TIVLI_SNI_WATCHER}, "org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(run_until([&] { return reports.size() == 4; }));
  EXPECT_TRUE(reports.back());
  EXPECT_EQ(watch.present(), std::optional<bool>(true));
}

}  // namespace
}  // namespace tivli::linux_desktop
