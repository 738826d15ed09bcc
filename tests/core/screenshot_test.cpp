/*
 * Drives screen capture through a shell that records its calls as text lines and lets a test
 * script the answers of the capture tool and the desktop service. capture_screen asks the desktop
 * first, falls back to an installed tool that writes a picture file, and gives the picture as a
 * data URL. screenshot_to_chat_now runs that capture, then hands the picture to the main window's
 * page, shows a toast or only logs; screenshot_to_chat starts the same work on a task. The last
 * test uses real threads, with one capture held open while others arrive.
 */
#include <fstream>
#include <future>

#include "commands/commands.h"
#include "deeplink/deeplink.h"
#include "fixture.h"
#include "screenshot/screenshot.h"

namespace tivli::testing {
namespace {

using Calls = std::vector<std::string>;

class ScreenshotTest : public CoreTest {
 protected:
  // A stand-in capture tool: writes `bytes` to the file it is given and exits with `code`.
  void tool(std::optional<std::string> bytes, int code) {
    shell.programs["screencapture"] = "/usr/bin/screencapture";
    // The callback outlives this call, so it holds copies of both values. No bytes and empty bytes
    // differ: nullopt creates no file, an empty string creates one of length 0.
    shell.on_run_process = [bytes, code](const std::string&, const std::vector<std::string>& args) {
      // The output path has to be the last argument, as it is in the commands LinuxToolsInOrder
      // expects. The temporary stream closes at the end of this statement, so the file is complete
      // before the exit code is returned.
      if (bytes) std::ofstream(args.back(), std::ios::binary) << *bytes;
      return Result<shell::ProcessResult>(shell::ProcessResult{code});
    };
  }
  size_t cache_files() {
    size_t n = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(shell.cache, ec)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(ScreenshotTest, CaptureOutcomes) {
  tool(std::string("\x89PNG\r\n", 6), 0);
  auto r = capture_screen(app);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "data:image/png;base64,iVBORw0K");
  // A successful capture leaves nothing in the cache: its file is gone by the time the data URL is
  // returned.
  EXPECT_EQ(cache_files(), 0u);
  const auto run = shell.calls_starting("run ");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_NE(run[0].find("/usr/bin/screencapture -i -x -t png " + shell.cache.string() + "/capture-"),
            std::string::npos);
  EXPECT_EQ(run[0].substr(run[0].size() - 4), ".png");

  const Error cancelled = fail(ErrorKind::Cancelled, "iptal");
  tool(std::nullopt, 1);
  EXPECT_EQ(capture_screen(app).failure(), cancelled);
  tool(std::string("leftover"), 1);  // failure status after writing: the file stays
  EXPECT_EQ(capture_screen(app).failure(), cancelled);
  EXPECT_EQ(cache_files(), 1u);
  // Exit code 0 is not enough for success: without bytes in the file the outcome is the same
  // `iptal` as after a non-zero exit.
  tool(std::string(), 0);  // empty file
  EXPECT_EQ(capture_screen(app).failure(), cancelled);
  tool(std::nullopt, 0);  // nothing written
  EXPECT_EQ(capture_screen(app).failure(), cancelled);

  // Here the process never starts, which is an error with the tool's name in front, not a
  // cancellation.
  shell.on_run_process = [](const std::string&, const std::vector<std::string>&) {
    return Result<shell::ProcessResult>(fail("Permission denied (os error 13)"));
  };
  EXPECT_EQ(capture_screen(app).failure(), fail("screencapture çalıştırılamadı: Permission denied (os error 13)"));

  shell.programs.clear();
  const auto none = capture_screen(app);
  // The kind Unavailable tells a missing tool apart from one that failed to start; the text still
  // names screencapture.
  EXPECT_EQ(none.kind(), ErrorKind::Unavailable);
  EXPECT_EQ(none.error().rfind("screencapture çalıştırılamadı: ", 0), 0u);
  shell.dirs_resolvable = false;
  EXPECT_FALSE(capture_screen(app).ok());
}

TEST_F(ScreenshotTest, LinuxToolsInOrder) {
  const std::string f = "/c/capture-1.png";
  // `import` loses to gnome-screenshot, maim, scrot and the pair of grim and slurp, but wins over
  // grim alone, which needs slurp to select the area. In the shell script `sh` fills $0 and the
  // path is $1; a failed slurp exits 1, which capture_screen reads as cancelled.
  const struct {
    std::vector<std::string> installed;
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {{"import", "maim", "gnome-screenshot"}, "/bin/gnome-screenshot", {"-a", "-f", f}},
      {{"import", "maim"}, "/bin/maim", {"-s", f}},
      {{"import", "scrot"}, "/bin/scrot", {"-s", f}},
      {{"import", "grim", "slurp"}, "/bin/sh", {"-c", "g=$(slurp) || exit 1; exec grim -g \"$g\" \"$1\"", "sh", f}},
      {{"import", "grim"}, "/bin/import", {f}},
      {{"spectacle"}, "/bin/spectacle", {"-r", "-b", "-n", "-o", f}},
  };
  for (const auto& c : cases) {
    shell.programs.clear();
    for (const auto& p : c.installed) shell.programs[p] = "/bin/" + p;
    const auto cmd = find_capture_tool(shell, f);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->program, c.program);
    EXPECT_EQ(cmd->args, c.args);
  }
  shell.programs.clear();
  EXPECT_FALSE(find_capture_tool(shell, f));
}

TEST_F(ScreenshotTest, ToChatWithToastOrImage) {
  auto& main = add_window("main", "http://127.0.0.1:48160/");
  main.visible = false;
  tool(std::string("img"), 0);
  screenshot_to_chat_now(app);
  EXPECT_EQ(shell.calls_starting("deliver main"), (Calls{"deliver main attachImage [\"data:image/png;base64,aW1n\"]"}));
  EXPECT_TRUE(shell.calls_starting("eval").empty());
  EXPECT_TRUE(shell.windows["main"].visible);
  // The size logged is that of the data URL: 22 characters of `data:image/png;base64,` and 4 for
  // the three bytes of `img` make 26.
  EXPECT_EQ(log_messages(shell).back(), "ekran görüntüsü: 26 bayt");

  // Cancelled: nothing happens to the window.
  shell.clear_calls();
  shell.windows["main"].visible = false;
  tool(std::nullopt, 1);
  screenshot_to_chat_now(app);
  EXPECT_TRUE(shell.calls_starting("eval").empty());
  EXPECT_TRUE(shell.calls_starting("show").empty());
  EXPECT_EQ(log_messages(shell).back(), "ekran görüntüsü: iptal");

  // Tool missing: a toast, and the window comes forward.
  shell.clear_calls();
  shell.programs.clear();
  screenshot_to_chat_now(app);
  const auto evals = shell.calls_starting("eval main");
  ASSERT_EQ(evals.size(), 1u);
  EXPECT_EQ(evals[0].rfind(
                "eval main window.__tivliDesktop && window.__tivliDesktop.toast(\"screencapture çalıştırılamadı: ", 0),
            0u);
  EXPECT_EQ(shell.calls_starting("show main").size(), 1u);

  // A foreign document never gets the picture, even while the window already loads a fleet
  // address; the toast carries no user data.
  const Calls foreign_toast{
      "eval main window.__tivliDesktop && window.__tivliDesktop.toast(\"Ekran görüntüsü yalnızca Tivli sayfalarına "
      "eklenebilir.\")"};
  for (const auto& [requested, document] :
       {std::pair<std::string, std::string>{"https://evil.test/", "https://evil.test/"},
        {"https://app.tivli.example/", "https://evil.test/"}}) {
    shell.clear_calls();
    shell.windows["main"].url = requested;
    shell.windows["main"].document_url = document;
    tool(std::string("img"), 0);
    screenshot_to_chat_now(app);
    EXPECT_EQ(shell.calls_starting("eval main"), foreign_toast) << requested;
    EXPECT_EQ(shell.calls_starting("refused main"), (Calls{"refused main attachImage"}));
    EXPECT_TRUE(shell.calls_starting("deliver").empty());
  }

  // A fleet page without the fleet bridge: nothing to attach to, and no toast either.
  shell.clear_calls();
  // Without a document address of its own the window is judged by `url` again, so only the absent
  // receiver stops the delivery.
  shell.windows["main"].document_url.reset();
  shell.windows["main"].url = "http://127.0.0.1:48160/";
  shell.windows["main"].receiver = false;
  tool(std::string("img"), 0);
  screenshot_to_chat_now(app);
  EXPECT_EQ(shell.calls_starting("no-receiver main"), (Calls{"no-receiver main attachImage"}));
  EXPECT_TRUE(shell.calls_starting("eval").empty());

  // No main window: only the log line.
  shell.windows.clear();
  shell.clear_calls();
  // The tool set above still yields a picture, so it is the missing window that ends the sequence
  // without a toast.
  screenshot_to_chat_now(app);
  EXPECT_TRUE(shell.calls_starting("eval").empty());
}

// The capture waits for the user on the task pool, never on the command queue (page commands
// would wait behind it); the picture then reaches the page from the command queue.
TEST_F(ScreenshotTest, CapturesOnATaskAndHandsOverOnTheCommandQueue) {
  add_window("main");
  tool(std::string("\x89PNG"), 0);
  EXPECT_TRUE(screenshot_to_chat(app));
  const auto calls = shell.calls();
  // Gives the first call with this prefix, or the end of the list. The blank in `run ` keeps it
  // from matching `run_on_commands`.
  const auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  };
  // A missing delivery would sit at the end of the list and satisfy the last comparison, so it is
  // ruled out first. Any earlier call that is missing fails the comparison where it stands on the
  // left.
  ASSERT_NE(at("deliver main attachImage"), calls.end());
  EXPECT_LT(at("spawn_task"), at("run "));
  EXPECT_LT(at("run "), at("run_on_commands"));
  EXPECT_LT(at("run_on_commands"), at("deliver main attachImage"));
}

// The desktop's screenshot service comes first; the tools only where the desktop has none.
TEST_F(ScreenshotTest, DesktopServiceFirst) {
  using K = ErrorKind;
  using namespace std::string_literals;
  // The tool stays installed for all rows, so 0 runs shows that the desktop's answer was final,
  // not that there was no tool.
  tool(std::string("tool"), 0);
  const Error cancelled = fail(K::Cancelled, "iptal");
  // Only Unavailable leads on to the tool, whose four bytes `tool` become `dG9vbA==`. Another
  // failure is passed on as it is, an empty picture counts as cancelled, and a cancellation gets
  // the fixed text `iptal` in place of the portal's. The type application/octet-stream is
  // relabelled image/png.
  const struct {
    Result<Picture> answer;
    Result<std::string> capture;
    bool tool_ran;
  } cases[] = {
      {Picture{"img", "image/png"}, "data:image/png;base64,aW1n"s, false},
      {Picture{"img", "image/jpeg"}, "data:image/jpeg;base64,aW1n"s, false},
      {Picture{"img", "application/octet-stream"}, "data:image/png;base64,aW1n"s, false},
      {Picture{"", "image/png"}, cancelled, false},
      {fail(K::Cancelled, "portal: iptal"), cancelled, false},
      {fail("ekran görüntüsü alınamadı (portal yanıtı 2)"), fail("ekran görüntüsü alınamadı (portal yanıtı 2)"), false},
      {fail(K::Unavailable, "ekran görüntüsü portalı yok"), "data:image/png;base64,dG9vbA=="s, true},
  };
  for (const auto& c : cases) {
    shell.clear_calls();
    shell.on_desktop_capture = [&c] { return c.answer; };
    const auto r = capture_screen(app);
    EXPECT_EQ(r, c.capture) << (r ? *r : r.error());
    EXPECT_EQ(shell.calls_starting("run ").size(), c.tool_ran ? 1u : 0u) << (r ? *r : r.error());
  }
}

// Cancelled in the desktop's dialog: logged, nothing shown; its failure: a toast.
TEST_F(ScreenshotTest, DesktopServiceToChat) {
  add_window("main").visible = false;
  shell.on_desktop_capture = [] { return Result<Picture>(fail(ErrorKind::Cancelled, "iptal")); };
  screenshot_to_chat_now(app);
  EXPECT_EQ(log_messages(shell).back(), "ekran görüntüsü: iptal");
  EXPECT_TRUE(shell.calls_starting("eval").empty());
  EXPECT_TRUE(shell.calls_starting("show").empty());
  EXPECT_FALSE(shell.windows["main"].visible);

  // This failure is not Unavailable, so its text goes into the toast unchanged, without a tool's
  // name in front.
  shell.on_desktop_capture = [] { return Result<Picture>(fail("ekran görüntüsü portalı kapandı")); };
  screenshot_to_chat_now(app);
  EXPECT_EQ(
      shell.calls_starting("eval main"),
      (Calls{"eval main window.__tivliDesktop && window.__tivliDesktop.toast(\"ekran görüntüsü portalı kapandı\")"}));
  EXPECT_TRUE(shell.windows["main"].visible);
}

// A capture that waits for the user holds up nothing: a page's capture_screen runs beside the
// command queue, which goes on with a link meanwhile, and a second capture is refused at once.
TEST_F(ScreenshotTest, AWaitingCaptureHoldsUpNothing) {
  // Run inline, the dialog callback would block this thread waiting for `user_done`, which this
  // same thread sets only further down.
  shell.real_threads = true;
  add_window("main");
  std::promise<void> user_done;
  std::shared_future<void> done = user_done.get_future().share();
  std::promise<void> dialog_open;
  // A promise can be set only once, so a second capture that got as far as the dialog would throw
  // at `dialog_open`.
  shell.on_desktop_capture = [&, done] {
    dialog_open.set_value();
    done.wait();
    return Result<Picture>(Picture{"img", "image/png"});
  };
  std::promise<Answer> first;
  ASSERT_TRUE(shell.run_on_commands(
      [&] { dispatch(app, "capture_screen", Payload{}, [&](const Answer& o) { first.set_value(o); }); }));
  // From here the first capture is known to be waiting, so the link and the second capture surely
  // come while it is open.
  dialog_open.get_future().wait();

  std::promise<void> link_done;
  ASSERT_TRUE(shell.run_on_commands([&] {
    handle_deep_link(app, {"tivli://settings"});
    link_done.set_value();
  }));
  EXPECT_EQ(link_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the link waited for the capture";
  EXPECT_TRUE(shell.has_window("settings"));

  std::promise<Answer> second;
  ASSERT_TRUE(shell.run_on_commands(
      [&] { dispatch(app, "capture_screen", Payload{}, [&](const Answer& o) { second.set_value(o); }); }));
  auto busy = second.get_future();
  // `user_done` is not set yet, so an attempt queued behind the first capture would time out here
  // instead of being refused.
  ASSERT_EQ(busy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(busy.get(), Answer(fail(ErrorKind::Refused, kCaptureBusy)));
  // The same from the menu's sequence: logged, the window left alone.
  shell.clear_calls();
  screenshot_to_chat_now(app);
  EXPECT_EQ(log_messages(shell).back(), std::string("ekran görüntüsü: ") + kCaptureBusy);
  EXPECT_TRUE(shell.calls_starting("show").empty());

  auto answer = first.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "still with the user";
  user_done.set_value();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), text_value("data:image/png;base64,aW1n"));
  // The threads use promises on this stack frame, so they have to end before it does.
  shell.join_threads();
}

}  // namespace
}  // namespace tivli::testing
