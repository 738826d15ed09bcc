/*
 * Drives the page commands through dispatch and compares the answers, error texts included, word
 * for word. A payload's arguments are checked before the handler runs; the handler then works on
 * the app's state and on the fixture's shell, whose recorded calls show what did or did not
 * happen. Settings saved by one call are read back by later ones, so the order of calls within a
 * test matters. The last tests look at the command table itself, where the type of a row decides
 * whether its handler runs inline or as a task.
 */
#include <algorithm>
#include <type_traits>

#include "commands/commands.h"
#include "fixture.h"
#include "settings/settings.h"
#include "shortcuts/shortcuts.h"

namespace tivli::testing {
namespace {

using nlohmann::json;

// Wraps dispatch so that a test can treat a command as a plain function call. It also checks on
// each use that the name was known and that exactly one answer came.
class CommandsTest : public CoreTest {
 protected:
  Answer call(const std::string& name, json args) {
    Answer out = no_value();
    bool answered = false;
    Payload p;
    p.args = std::move(args);
    // The callback writes to locals of this method, so it must run before call returns. A command
    // that answered later would fail the check on answered below and then write to a dead frame.
    const bool handled = dispatch(app, name, p, [&](const Answer& o) {
      EXPECT_FALSE(answered) << "answered twice";
      answered = true;
      out = o;
    });
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(answered) << name;
    return out;
  }
};

TEST_F(CommandsTest, ArgumentRejections) {
  // Only its length is used: 1 << 20 is the 1048576 quoted in the navigate_main case.
  const std::string big(1 << 20, 'x');
  json deep = json::array();
  // Wrapping an empty array 200 times gives 201 levels, well past the nesting that is accepted, so
  // the depth is reported instead of the wrong type.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  const struct {
    std::string name;
    json args;
    std::string error;
  } cases[] = {
      {"log_event", json::object(),
       "invalid args `msg` for command `log_event`: command log_event missing required key msg"},
      {"log_event",
       {{"msg", nullptr}},
       "invalid args `msg` for command `log_event`: invalid type: null, expected a string"},
      {"log_event",
       {{"msg", 5}},
       "invalid args `msg` for command `log_event`: invalid type: integer `5`, expected a string"},
      {"log_event", {{"msg", deep}}, "invalid args `msg` for command `log_event`: recursion limit exceeded"},
      {"quick_ask", json::object(),
       "invalid args `text` for command `quick_ask`: command quick_ask missing required key text"},
      {"quick_ask",
       {{"text", "q"}},
       "invalid args `id` for command `quick_ask`: command quick_ask missing required key id"},
      {"quick_ask",
       {{"text", "q"}, {"id", -1}},
       "invalid args `id` for command `quick_ask`: invalid value: integer `-1`, expected u64"},
      {"quick_ask",
       {{"text", "q"}, {"id", 1.5}},
       "invalid args `id` for command `quick_ask`: invalid type: floating point `1.5`, expected u64"},
      {"quick_ask",
       {{"text", "q"}, {"id", 1.0}},
       "invalid args `id` for command `quick_ask`: invalid type: floating point `1.0`, expected u64"},
      {"quick_ask",
       {{"text", "q"}, {"id", json::parse("18446744073709551616")}},
       "invalid args `id` for command `quick_ask`: invalid type: floating point `1.8446744073709552e+19`, expected "
       "u64"},
      {"quick_ask",
       {{"text", 3}, {"id", -1}},
       "invalid args `text` for command `quick_ask`: invalid type: integer `3`, expected a string"},
      {"quick_submit",
       {{"text", "q"}, {"send", "true"}},
       "invalid args `send` for command `quick_submit`: invalid type: string \"true\", expected a boolean"},
      {"set_badge",
       {{"count", 2.5}},
       "invalid args `count` for command `set_badge`: invalid type: floating point `2.5`, expected i64"},
      {"set_badge",
       {{"count", "3"}},
       "invalid args `count` for command `set_badge`: invalid type: string \"3\", expected i64"},
      {"set_badge",
       {{"count", json::parse("9223372036854775808")}},
       "invalid args `count` for command `set_badge`: invalid value: integer `9223372036854775808`, expected i64"},
      {"quick_reply", json::object(),
       "invalid args `payload` for command `quick_reply`: command quick_reply missing required key payload"},
      {"navigate_main",
       {{"path", big.size()}},
       "invalid args `path` for command `navigate_main`: invalid type: integer `1048576`, expected a string"},
      {"open_quick_session",
       {{"session", false}},
       "invalid args `session` for command `open_quick_session`: invalid type: boolean `false`, expected a string"},
      {"set_settings",
       {{"settings", "x"}},
       "invalid args `settings` for command `set_settings`: invalid type: string \"x\", expected struct Settings"},
      {"set_settings",
       {{"settings", {{"badge", 1}}}},
       "invalid args `settings` for command `set_settings`: invalid type: integer `1`, expected a boolean"},
  };
  // The number cases follow how the JSON parser stores them. 2^64 does not fit an unsigned 64-bit
  // integer and becomes a double, so it is refused as a floating point type; 2^63 does fit, stays
  // an integer and is refused as a value outside i64. Where both arguments are bad, as with text 3
  // and id -1, the first one is named.
  for (const auto& c : cases) {
    const Answer o = call(c.name, c.args);
    EXPECT_FALSE(o.ok()) << c.name << " " << c.args.dump().substr(0, 80);
    EXPECT_EQ(o.failure(), fail(ErrorKind::InvalidInput, c.error));
  }
  // Nothing ran: no log lines, no window requests.
  EXPECT_TRUE(log_messages(shell).empty());
  EXPECT_TRUE(shell.calls_starting("eval").empty());
}

TEST_F(CommandsTest, DeeplyNestedArgumentsAreRefusedBeforeAnyCopy) {
  add_window("quick", "tivli-app://localhost/quick.html");
  // Built without recursion: 100,000 levels would overflow the stack if anything copied or printed it.
  json deep = json::array();
  // Points at the innermost array. Each round appends one child and steps into it; the outer
  // arrays are not changed again, so the pointer stays valid.
  json* inner = &deep;
  for (int i = 0; i < 100000; ++i) {
    inner->push_back(json::array());
    inner = &(*inner)[0];
  }
  json args = json::object();
  // Moved, not copied, because copying would recurse through all the levels.
  args["payload"] = std::move(deep);
  Payload p;
  // The payload is a local of the test so that the same deep value can be sent to a second command
  // below.
  p.args = std::move(args);
  Answer o = no_value();
  dispatch(app, "quick_reply", p, [&](const Answer& r) { o = r; });
  EXPECT_EQ(o.error(), "invalid args `payload` for command `quick_reply`: recursion limit exceeded");
  // The quick window was added above, so an empty list cannot be put down to a missing receiver.
  EXPECT_TRUE(shell.calls_starting("emit").empty());
  // Commands without page arguments never look at the payload.
  dispatch(app, "app_version", p, [&](const Answer& r) { o = r; });
  EXPECT_EQ(o, text_value("0.3.0"));
  // Nesting within the limit is fine.
  json ok = json::array();
  // 126 wraps around an empty array make 127 levels, which still pass.
  for (int i = 0; i < 126; ++i) ok = json::array({ok});
  EXPECT_EQ(call("quick_reply", {{"payload", ok}}), no_value());
}

// A payload marked raw has no named arguments at all. A command that needs one says so in its
// error, and a command that needs none answers as usual.
TEST_F(CommandsTest, RawPayloadAndUnknownNames) {
  Payload raw;
  raw.raw = true;
  Answer out = no_value();
  ASSERT_TRUE(dispatch(app, "log_event", raw, [&](const Answer& o) { out = o; }));
  EXPECT_EQ(out.error(),
            std::string("invalid args `msg` for command `log_event`: command log_event expected a value for key msg "
                        "but the IPC call used a bytes payload"));
  // Commands without page arguments never look at the payload.
  ASSERT_TRUE(dispatch(app, "app_version", raw, [&](const Answer& o) { out = o; }));
  EXPECT_EQ(out, text_value("0.3.0"));
  // An unknown name is answered too, and said so.
  EXPECT_FALSE(dispatch(app, "Get_Settings", Payload{}, [&](const Answer& o) { out = o; }));
  // Names are matched by exact case, so Get_Settings does not find get_settings. The return value
  // says the name was unknown, but the callback still gets an answer, so a page is not left
  // waiting.
  EXPECT_EQ(out.failure(), fail(ErrorKind::InvalidInput, "Command Get_Settings not found"));
  EXPECT_EQ(unknown_command_text("x"), "Command x not found");
  EXPECT_EQ(refused_command_text("Get_Settings"), "Command Get_Settings not allowed by ACL");
}

// The counterpart of the rejections: an optional argument may be absent or null, an unknown key is
// ignored, and a negative count is a valid i64. The id 18446744073709551615 is the largest u64,
// one below the value refused above.
TEST_F(CommandsTest, AcceptedShapes) {
  add_window("main");
  EXPECT_EQ(call("set_badge", json::object()), no_value());
  EXPECT_EQ(call("set_badge", {{"count", nullptr}, {"other", 1}}), no_value());
  EXPECT_EQ(call("set_badge", {{"count", -2}}), no_value());
  EXPECT_EQ(call("quick_reply", {{"payload", nullptr}}), no_value());
  EXPECT_EQ(call("quick_ask", {{"text", "q"}, {"id", json::parse("18446744073709551615")}}), no_value());
  EXPECT_EQ(call("log_event", {{"msg", std::string(1 << 20, 'x')}}), no_value());
  EXPECT_EQ(call("server_url", json::object()), text_value(config::kDefaultServerUrl));
  // Empty although quick_ask ran just before: that command leaves no question waiting for the
  // palette.
  EXPECT_EQ(call("quick_pending", json::object()), no_value());
  EXPECT_EQ(call("app_version", json::object()), text_value("0.3.0"));
}

// The settings page asks whether a tray shows the icon (closing to it needs one).
TEST_F(CommandsTest, TrayHostFollowsTheDesktop) {
  // Both values go through the same app, so an answer remembered from the first round would fail
  // the second.
  for (const bool present : {true, false}) {
    shell.tray_host = present;
    EXPECT_EQ(call("tray_host", json::object()), json_value(present ? "true" : "false"));
  }
}

// A page opening after the registration learns what took effect: nothing while the desktop has
// not answered, then the fields that registered and why the others did not (the settings page
// shows a failure at once, the palette names its shortcut only when it works).
TEST_F(CommandsTest, ShortcutSupportCarriesTheRegistrationOutcome) {
  // Must be set before the registration, otherwise the outcome would be there at once and the
  // pending state could not be seen.
  shell.shortcuts_answer_later = true;
  // This is the default of quick_shortcut in the form the desktop sees, which is why the error
  // below lands on that field.
  shell.taken_shortcuts = {"Ctrl+Shift+Space"};
  shortcuts::register_shortcuts(app, Settings{});
  auto support = [&] {
    const Answer out = call("shortcut_support", json::object());
    EXPECT_TRUE(out.ok());
    return json::parse(out->text);
  };
  EXPECT_EQ(support()["pending"], true);
  EXPECT_EQ(support()["registered"], json::array());
  // Lets the withheld answer through. From here on each field shows up either in registered or in
  // errors.
  ASSERT_TRUE(shell.answer_shortcuts());
  const json after = support();
  EXPECT_EQ(after["pending"], false);
  EXPECT_EQ(after["registered"], (json{"toggle_shortcut", "screenshot_shortcut"}));
  EXPECT_EQ(after["errors"], (json{{"quick_shortcut", "Kısayol kaydedilemedi: kısayol başka bir uygulamada kayıtlı"}}));
}

// The settings page learns whether global shortcuts work here, and can bind the actions as the
// desktop's own keybindings where they do not.
TEST_F(CommandsTest, ShortcutSupportAndDesktopKeybindings) {
  using B = shell::ShortcutSupport::Backend;
  const struct {
    B backend;
    const char* name;
  } backends[] = {{B::Portal, "portal"}, {B::X11, "x11"}, {B::None, "none"}};
  for (const auto& b : backends) {
    // Filled by position, so the order must follow the fields of ShortcutSupport. The short reason
    // and the longer detail are different texts to show that neither stands in for the other.
    shell.support = {b.backend, b.backend == B::None ? "portal yok" : "",          false, "masaüstü GNOME değil",
                     "none",    b.backend == B::None ? "portal yok (ayrıntı)" : ""};
    const Answer out = call("shortcut_support", json::object());
    ASSERT_TRUE(out.ok());
    json answer = json::parse(out->text);
    // erase returns how many keys it removed, so this proves that each key is present and also
    // takes it out. What is left can then be compared as a whole, and an extra key would fail.
    for (const char* key : {"pending", "registered", "errors"}) EXPECT_EQ(answer.erase(key), 1u) << key;
    EXPECT_EQ(answer, (json{{"backend", b.name},
                            {"reason", b.backend == B::None ? "portal yok" : ""},
                            {"detail", b.backend == B::None ? "portal yok (ayrıntı)" : ""},
                            {"gnome_available", false},
                            {"gnome_reason", "masaüstü GNOME değil"},
                            {"gnome_installed", "none"}}));
  }
  // Unavailable: the reason comes back as the error, nothing is written.
  EXPECT_EQ(call("gnome_shortcuts", {{"add", true}}), fail("masaüstü GNOME değil"));
  EXPECT_TRUE(shell.desktop_keybindings.empty());

  shell.support.desktop_keybindings = true;
  Settings s;
  // Only the middle one of the three shortcuts differs from its default, which shows that the
  // bindings come from the current settings and in a fixed order: toggle, quick, screenshot.
  s.quick_shortcut = "Super+Q";
  set_settings_in_state(s);
  EXPECT_EQ(call("gnome_shortcuts", {{"add", true}}), no_value());
  EXPECT_EQ(shell.desktop_keybindings, (std::vector<std::string>{"CmdOrCtrl+Shift+E", "Super+Q", "CmdOrCtrl+Shift+S"}));
  EXPECT_EQ(call("gnome_shortcuts", {{"add", false}}), no_value());
  EXPECT_TRUE(shell.desktop_keybindings.empty());
  // The argument check still applies when the desktop supports keybindings: the string "yes" is
  // not taken for a boolean.
  EXPECT_EQ(call("gnome_shortcuts", {{"add", "yes"}}).kind(), ErrorKind::InvalidInput);
}

// The answer to a save is the record as stored, not as sent. The address goes in without a final
// slash and comes back with one, in both answers alike.
TEST_F(CommandsTest, SetSettingsThenGetSettingsAgree) {
  Settings s;
  s.server_url = "http://localhost:48160";
  s.badge = false;
  const Answer saved = call("set_settings", {{"settings", json::parse(settings_json(s))}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  const Answer got = call("get_settings", json::object());
  EXPECT_EQ(saved, got);
  EXPECT_EQ(json::parse(got->text)["server_url"], "http://localhost:48160/");
  // Array form and missing keys are accepted as arguments too.
  EXPECT_TRUE(call("set_settings", {{"settings", json::array({"http://a.example/"})}}).ok());
  // A save replaces the whole record. The array names only the server address, so badge, saved as
  // false above, falls back to its default of true.
  EXPECT_EQ(app.state().settings().badge, true);
}

TEST_F(CommandsTest, SetSettingsNamesTheShortcutsThatDidNotTakeEffect) {
  Settings s;
  // Answer unchanged when every shortcut took effect.
  Answer saved = call("set_settings", {{"settings", json::parse(settings_json(s))}});
  EXPECT_EQ(saved->text, settings_json(s));

  // 40 bytes stay under the 64-byte limit, so this unknown key is quoted in full.
  s.toggle_shortcut = "CmdOrCtrl+" + std::string(40, 'x');
  // The key is 63 bytes of x plus a two-byte letter, 65 in all. Cutting at 64 would split that
  // letter, so the message keeps 63 bytes and adds the ellipsis.
  s.quick_shortcut = "CmdOrCtrl+Shift+" + std::string(63, 'x') + "\u015f";  // quoted cut-off at 64 bytes
  // The default screenshot shortcut, CmdOrCtrl+Shift+S, resolves to this combination, so the third
  // failure comes from the desktop and not from the parser.
  shell.taken_shortcuts = {"Ctrl+Shift+S"};
  saved = call("set_settings", {{"settings", json::parse(settings_json(s))}});
  // A shortcut that fails does not fail the save: the record is stored with the text as typed, and
  // the errors travel beside it in the answer.
  ASSERT_TRUE(saved.ok()) << saved.error();
  const json answer = json::parse(saved->text);
  EXPECT_EQ(answer["quick_shortcut"], s.quick_shortcut);
  const json& errors = answer["shortcut_errors"];
  EXPECT_EQ(errors.size(), 3u) << errors;
  EXPECT_EQ(errors["toggle_shortcut"], "Kısayol çözümlenemedi: bilinmeyen tuş \"" + std::string(40, 'x') + "\"");
  EXPECT_EQ(errors["quick_shortcut"], "Kısayol çözümlenemedi: bilinmeyen tuş \"" + std::string(63, 'x') + "…\"");
  EXPECT_EQ(errors["screenshot_shortcut"], "Kısayol kaydedilemedi: kısayol başka bir uygulamada kayıtlı");
  // The record as stored carries no error key.
  EXPECT_FALSE(json::parse(call("get_settings", json::object())->text).contains("shortcut_errors"));
}

TEST_F(CommandsTest, TaskCommandsAnswerThroughTheUpdateHooks) {
  EXPECT_TRUE(is_task_command("check_update"));
  EXPECT_FALSE(is_task_command("get_settings"));
  app.updates.check_update = [](App&) { return json_value(R"({"version":"0.4.0","notes":null})"); };
  EXPECT_EQ(call("check_update", json::object()), json_value(R"({"version":"0.4.0","notes":null})"));
  // One recorded spawn shows that the command went through the task pool and was not run inline.
  EXPECT_EQ(shell.calls_starting("spawn_task").size(), 1u);
  // Until the updater is assembled the commands say so instead of succeeding silently.
  App bare(shell);
  Answer out = no_value();
  dispatch(bare, "install_update", Payload{}, [&](const Answer& o) { out = o; });
  EXPECT_EQ(out.failure(), fail(ErrorKind::Unavailable, "güncelleme desteği bu sürümde yok"));
}

// A task gets no arguments, so a handler that reads them cannot be a task; only a row's type says
// which it is.
static_assert(!std::is_constructible_v<Task, Answer (*)(App&, CommandArgs&)>);
// The signature decides the kind of row. With the checks around it, this makes a handler placed in
// the wrong kind of row a compile error instead of a surprise at run time.
static_assert(std::is_constructible_v<Inline, Answer (*)(App&, CommandArgs&)>);
static_assert(!std::is_constructible_v<Inline, Answer (*)(App&)>);

TEST(CommandTable, NamesFlagsAndPermissionsComeFromTheRows) {
  // The permission is "allow-" plus the command name with its underscores turned into hyphens.
  EXPECT_EQ(permission_for("open_quick_session"), "allow-open-quick-session");
  EXPECT_EQ(permission_for("app_version"), "allow-app-version");
  // Adding or removing a command has to change this number too.
  EXPECT_EQ(command_table().size(), 23u);
  // Sorted and unique: a row added twice, or out of place, shows here.
  const auto names = command_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  std::vector<std::string_view> tasks;
  for (const auto& c : command_table()) {
    // Compares addresses, not contents: the lookup must return the row inside the table, so the
    // table has to keep its storage between calls.
    EXPECT_EQ(find_command(c.name), &c);
    if (std::holds_alternative<Task>(c.runs)) tasks.push_back(c.name);
  }
  // The names appear in table order, which is alphabetical.
  EXPECT_EQ(tasks, (std::vector<std::string_view>{"capture_screen", "check_update", "install_update"}));
  EXPECT_EQ(find_command("Get_Settings"), nullptr);
}

}  // namespace
}  // namespace tivli::testing
