/*
 * Checks what a tivli: link may do, from splitting it into host, path and query to the calls it
 * causes on the recorded shell. A link loads a page in the main window, hands text to the chat box
 * or the palette, or opens the settings window. Text for a palette that is not open yet waits in
 * the app's state until quick_pending takes it, which empties the slot. Launch actions take a
 * separate route, so that a link cannot trigger them.
 */
#include <atomic>
#include <thread>

#include "deeplink/deeplink.h"
#include "fixture.h"
#include "quick/quick.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

TEST(DeepLinkParse, HostPathQuery) {
  const struct {
    const char* link;
    const char* host;
    const char* path;
    const char* query;
  } cases[] = {
      {"tivli://quick?q=Merhaba&ask=1", "quick", "", "q=Merhaba&ask=1"},
      {"tivli://studio/abc?x=1#y", "studio", "/abc", "x=1"},
      {"tivli://Settings", "Settings", "", ""},
      {"tivli:x", "", "", ""},
      {"tivli:", "", "", ""},
      {"tivli://", "", "", ""},
      {"tivli:///studio", "", "/studio", ""},
      {"tivli://open?path=/studio", "open", "", "path=/studio"},
      {"tivli://user:pw@quick:99?q=a", "quick", "", "q=a"},
      {"tivli://quick#frag?q=no", "quick", "", ""},
      {"tivli://a?b#c?d", "a", "", "b"},
      {"no-scheme", "", "", ""},
  };
  // The fragment is cut off before the query is looked for, so "quick#frag?q=no" has no query.
  // User, password and port are dropped from the host, whose case is kept. A text that does not
  // parse gives three empty parts instead of an error.
  for (const auto& c : cases) {
    const auto d = parse_deep_link(c.link);
    EXPECT_EQ(d.host, c.host) << c.link;
    EXPECT_EQ(d.path, c.path) << c.link;
    EXPECT_EQ(d.query, c.query) << c.link;
  }
}

// Fixes the server address, so that expected navigations can be written out in full, and puts the
// main window on that server.
class DeepLinkTest : public CoreTest {
 protected:
  DeepLinkTest() {
    Settings s;
    s.server_url = "http://127.0.0.1:48160/";
    set_settings_in_state(s);
    add_window("main", "http://127.0.0.1:48160/");
  }
  std::string nav(const std::string& target) { return "load main " + target; }
  // Builds the recorded form of a hand-over, for example: deliver main prefill ["rm",false]. The
  // second element is the send flag, which stays false for the links tested here.
  std::string prefill(const std::string& text, bool send = false) {
    return "deliver main prefill " + nlohmann::json::array({text, send}).dump();
  }
};

// The host names the page, except that open takes it only from the path parameter: open/studio
// lands on the base address, and of two path parameters the last one counts. A query or fragment
// of the link itself is dropped, but one encoded inside path is decoded and kept. A broken escape
// such as %ZZ stays as it is.
TEST_F(DeepLinkTest, LinkForms) {
  const std::string base = "http://127.0.0.1:48160/";
  const struct {
    const char* link;
    Calls evals;  // eval calls made in the main window
  } cases[] = {
      {"tivli://open?path=/studio", {nav(base + "studio")}},
      {"tivli://studio", {nav(base + "studio")}},
      {"tivli://open/studio", {nav(base)}},
      {"tivli://", {nav(base)}},
      {"tivli:x", {nav(base)}},
      {"tivli://Settings", {nav(base + "Settings")}},
      {"tivli://studio/abc?x=1#y", {nav(base + "studio/abc")}},
      {"tivli://open?path=/a&path=/b", {nav(base + "b")}},
      {"tivli://open?path=%2Fstudio%3Fx%3D1", {nav(base + "studio?x=1")}},
      {"tivli://open?path=/%23session=abc", {nav(base + "#session=abc")}},
      // send=1 fills the chat box like any other hand-over: the link never submits it.
      {"tivli://quick?q=Merhaba+d%C3%BCnya&send=1", {prefill("Merhaba dünya")}},
      {"tivli://quick?q=Merhaba&send=true", {prefill("Merhaba")}},
      {"tivli://quick?q=Merhaba&ask=yes", {prefill("Merhaba")}},
      {"tivli://quick?q=%ZZ&send=01", {prefill("%ZZ")}},
  };
  for (const auto& c : cases) {
    // The shell adds to one list, so without this the calls of earlier links would count for this
    // one.
    shell.clear_calls();
    handle_deep_link(app, {c.link});
    // Loads and deliveries are joined into one list, so a link that did both, or neither, would
    // fail the comparison.
    auto main_calls = shell.calls_starting("load main");
    for (const auto& d : shell.calls_starting("deliver main")) main_calls.push_back(d);
    EXPECT_EQ(main_calls, c.evals) << c.link;
  }
}

TEST_F(DeepLinkTest, QuickAskCreatesThePaletteWithAPendingQuestion) {
  handle_deep_link(app, {"tivli://quick?q=Merhaba&ask=1"});
  EXPECT_TRUE(shell.has_window("quick"));
  EXPECT_EQ(quick_pending(app), std::optional<std::string>("Merhaba"));
  // Taking the question empties the slot, so a second read must find nothing.
  EXPECT_EQ(quick_pending(app), std::nullopt);
  // The palette exists now: show, focus, prefill event that fills the field but does not ask.
  shell.clear_calls();
  handle_deep_link(app, {"tivli://quick?q=Tekrar&ask=1"});
  EXPECT_EQ(shell.calls(),
            (Calls{"show quick", "focus quick", R"(emit quick quick-prefill {"ask":false,"text":"Tekrar"})"}));
  // With the palette open the text travels in the event alone. A copy left in the slot would turn
  // up again in a palette created later.
  EXPECT_EQ(quick_pending(app), std::nullopt);
  // Without a question the palette toggles.
  shell.clear_calls();
  // An empty q counts as no question. The palette is visible at this point, so toggling hides it.
  handle_deep_link(app, {"tivli://quick?q="});
  EXPECT_EQ(shell.calls(), (Calls{"is_visible quick", "hide quick"}));
}

// Any page, mail or chat client can open a link: whatever it asks for, the text only lands in a
// field (the chat box, focused in front, or the palette's), and the user sends it.
TEST_F(DeepLinkTest, LinksNeverSendByThemselves) {
  const char* links[] = {
      "tivli://quick?q=rm&send=1", "tivli://quick?send=1&q=rm&send=1", "tivli://quick?q=rm&send=1&ask=0",
      "tivli://quick?q=rm&ask=1",  "tivli://quick?q=rm&ask=1&send=1",  "tivli://quick?q=rm&ask=0&ask=1",
  };
  // Each link runs without and with an open palette, because the text takes another way in each
  // case. Removing the window and draining the pending question first keeps one round from leaking
  // into the next.
  for (const char* link : links) {
    for (const bool palette_open : {false, true}) {
      shell.windows.erase("quick");
      if (palette_open) add_window("quick", "tauri://localhost/quick.html");
      shell.clear_calls();
      (void)quick_pending(app);
      handle_deep_link(app, {link});
      // Looks through all recorded calls for either form of sending, the chat box's true flag and
      // the palette's ask, whichever way the link took.
      for (const auto& call : shell.calls()) {
        EXPECT_EQ(call.find(R"(["rm",true])"), std::string::npos) << link << ": " << call;
        EXPECT_EQ(call.find(R"("ask":true)"), std::string::npos) << link << ": " << call;
      }
      // The text must arrive in exactly the place that fits: the chat box, the waiting slot when
      // no palette is open, or an event to the open palette.
      const auto evals = shell.calls_starting("deliver main");
      if (!evals.empty()) {
        EXPECT_EQ(evals, (Calls{prefill("rm")})) << link;
        EXPECT_FALSE(shell.calls_starting("focus main").empty()) << link << ": the chat box's window comes forward";
      } else if (!palette_open) {
        EXPECT_EQ(quick_pending(app), std::optional<std::string>("rm")) << link << ": left for the palette's field";
      } else {
        EXPECT_EQ(shell.calls_starting("emit quick"), (Calls{R"(emit quick quick-prefill {"ask":false,"text":"rm"})"}))
            << link;
      }
    }
  }
}

TEST_F(DeepLinkTest, SettingsAndLoggingOfEveryLink) {
  // Several links in one call are handled in order, and each is logged before it is acted on. The
  // repeated settings link is not skipped.
  handle_deep_link(app, {"tivli://settings", "tivli://studio", "tivli://settings"});
  EXPECT_TRUE(shell.has_window("settings"));
  const auto lines = log_messages(shell);
  EXPECT_EQ(lines, (Calls{"derin bağlantı: tivli://settings", "ayarlar penceresi", "derin bağlantı: tivli://studio",
                          "derin bağlantı: tivli://settings", "ayarlar penceresi"}));
}

// Links are what any page or mail can open: "toggle", "screenshot" and "show" are paths on the
// server like any other host, never the command line's actions.
TEST_F(DeepLinkTest, NoLinkHidesTheWindowOrStartsACapture) {
  const std::string base = "http://127.0.0.1:48160/";
  for (const char* host : {"toggle", "screenshot", "show"}) {
    shell.clear_calls();
    handle_deep_link(app, {std::string("tivli://") + host});
    // A capture runs on its own thread, so one started by mistake would be logged only after this
    // join.
    shell.join_threads();
    EXPECT_EQ(shell.calls_starting("load main"), Calls{nav(base + host)}) << host;
    EXPECT_TRUE(shell.calls_starting("hide main").empty()) << host;
    for (const auto& line : log_messages(shell))
      EXPECT_NE(line.rfind("ekran görüntüsü: ", 0), 0u) << host << ": " << line;
  }
}

// The command line's actions reach the running instance as actions of their own.
TEST_F(DeepLinkTest, LaunchActionsRunTheirActions) {
  // Only the exact text with its plus sign is an action. Another case, a trailing space or the
  // link form gives nothing.
  EXPECT_EQ(launch_action("+toggle"), LaunchAction::Toggle);
  for (const char* not_one : {"tivli://toggle", "toggle", "+Toggle", "--toggle", "+toggle "})
    EXPECT_EQ(launch_action(not_one), std::nullopt) << not_one;

  handle_launch_action(app, LaunchAction::Toggle);  // visible and focused: hidden
  EXPECT_EQ(shell.calls_starting("hide main").size(), 1u);
  EXPECT_TRUE(shell.calls_starting("load main").empty()) << "no navigation";

  shell.clear_calls();
  handle_launch_action(app, LaunchAction::Show);
  EXPECT_EQ(shell.calls_starting("show main").size(), 1u);
  EXPECT_EQ(shell.calls_starting("focus main").size(), 1u);
  EXPECT_TRUE(shell.calls_starting("hide main").empty());

  shell.clear_calls();
  handle_launch_action(app, LaunchAction::Settings);
  EXPECT_TRUE(shell.has_window("settings"));

  shell.clear_calls();
  handle_launch_action(app, LaunchAction::Screenshot);
  // Waits for the capture thread, whose result line has to be in the log before it is read.
  shell.join_threads();
  const auto lines = log_messages(shell);
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "komut satırı eylemi: screenshot");
  // Only the start of the line is compared, because whether the capture works depends on the
  // surroundings of the test.
  EXPECT_EQ(lines.back().rfind("ekran görüntüsü: ", 0), 0u) << "a capture was attempted: " << lines.back();
  EXPECT_TRUE(shell.calls_starting("load main").empty());
}

TEST_F(DeepLinkTest, HostileLinksAreHandledSafely) {
  const std::string huge = "tivli://quick?q=" + std::string(100 * 1024, 'a') + "&send=1";
  // All four go through one call, so a link that stopped the loop would show as a missing result.
  // The first and third are quick links and end in the chat box; the second and fourth end as page
  // loads.
  handle_deep_link(app, {huge, "tivli://%00%ff?%zz=%", "tivli://quick?q=%E2%80%A8%22%5C&ask=0",
                         "tivli://" + std::string(10000, '/')});
  EXPECT_EQ(shell.calls_starting("load main").size(), 2u);
  const auto delivered = shell.calls_starting("deliver main");
  ASSERT_EQ(delivered.size(), 2u);
  // The bytes are the decoded %E2%80%A8, %22 and %5C: a line separator, a quote and a backslash,
  // which must arrive as text inside the JSON.
  EXPECT_EQ(delivered[1], prefill("\xE2\x80\xA8\"\\"));
}

TEST_F(DeepLinkTest, RacingLinksLeaveOnlyOneQuestionTakenOnce) {
  shell.real_threads = true;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, since the loop goes on changing it while the threads run.
    ts.emplace_back([&, i] { app.state().set_pending_question("soru " + std::to_string(i)); });
  }
  // All writers finish before the first taker starts, so the slot holds exactly one question,
  // whichever was stored last.
  for (auto& t : ts) t.join();
  std::atomic<int> taken{0};
  std::vector<std::thread> takers;
  // Each taker adds 1 if it got the question and 0 if not. Reading and clearing must be one step,
  // or two takers could both get it and the sum would exceed 1.
  for (int i = 0; i < 8; ++i) takers.emplace_back([&] { taken += quick_pending(app).has_value(); });
  for (auto& t : takers) t.join();
  EXPECT_EQ(taken.load(), 1);
}

}  // namespace
}  // namespace tivli::testing
