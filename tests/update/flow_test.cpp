// The update flows against the recording fake shell and a scripted updater.
#include "update/flow.h"

#include <gtest/gtest.h>

#include "core/fixture.h"

namespace tivli::testing {
namespace {

using update::FlowOutcome;
using update::Update;

// Answers what the test says and records what it is asked to do.
struct Script {
  // When set, the factory fails with this text and no updater is built, so `checks` and `installs`
  // stay at 0.
  std::optional<std::string> factory_error;
  // Two layers: a failed Result is a check that went wrong, a successful one holding an empty
  // optional means there is no newer version. The default is the latter.
  update::Result<std::optional<Update>> check = std::optional<Update>{};
  // Default-constructed it is a success, so a case that leaves it as `{}` installs without error.
  update::Result<void> install;
  int checks = 0;
  int installs = 0;
  // Kept last, after the counters: the tests fill `Script{factory_error, check, install}` by
  // position, which leaves both counters at 0 and the installation self-updating. A field inserted
  // further up would shift those initialisers.
  update::Installation installation{update::Installation::SelfUpdating, {}};
};

// The flows get a new updater from each factory call, so this class keeps no state of its own.
// Answers and counters live in the referenced Script, where the counts add up across updaters:
// `check_update` followed by `install_update` gives `checks == 2`.
class ScriptedUpdater : public update::Updater {
 public:
  explicit ScriptedUpdater(Script& s) : s_(s) {}
  update::Installation installation() const override { return s_.installation; }
  update::Result<std::optional<Update>> check() const override {
    // Allowed in a const method because `s_` is a reference: constness covers the reference, not
    // the Script behind it.
    ++s_.checks;
    return s_.check;
  }
  update::Result<void> download_and_install(const Update&) const override {
    ++s_.installs;
    return s_.install;
  }

 private:
  // Not owned; the Script must outlive the updater. Tests assign a new value to the fixture's
  // `script` between cases, which changes this same object in place and keeps the reference valid.
  Script& s_;
};

// An update as a check would report it. The tests vary just the notes; `url` and `signature`
// merely have to be filled, since ScriptedUpdater ignores the Update it is told to install.
Update offered(std::optional<std::string> notes) {
  Update u;
  u.version = "0.4.0";
  u.notes = std::move(notes);
  u.url = "https://updates.example/app.tar.gz";
  u.signature = "c2ln";
  return u;
}

// The offer's wording when there are notes: they stand as a paragraph of their own, here
// "Düzeltmeler", between the announcement and the question.
const std::string kLong = "Tivli 0.4.0 hazır.\n\nDüzeltmeler\n\nŞimdi kurulup yeniden başlatılsın mı?";
// The wording when notes are absent or consist of blanks ("   "): one line, without an empty
// paragraph in the middle.
const std::string kShort = "Tivli 0.4.0 hazır. Şimdi kurulup yeniden başlatılsın mı?";

class UpdateFlowTest : public CoreTest {
 protected:
  // The returned callable captures `this` and reads `script` when it is called, not when it is
  // made. A test may therefore change the script after handing the factory over, as
  // HooksRunTheFlows does.
  update::UpdaterFactory factory() {
    // The return type is spelled out because the two return statements have different types, which
    // a lambda cannot deduce.
    return [this]() -> update::Result<std::unique_ptr<update::Updater>> {
      if (script.factory_error) return update::fail(*script.factory_error);
      return std::unique_ptr<update::Updater>(std::make_unique<ScriptedUpdater>(script));
    };
  }
  // Accepts nothing but the offer: a dialog with another title, such as the "Güncelleme" report,
  // is answered false even when `accept` is true.
  void answer(bool accept) {
    shell.on_dialog = [accept](const shell::MessageDialog& d) { return d.title == "Yeni sürüm" && accept; };
  }
  // Counts from the last `shell.clear_calls()`, so a loop over cases has to clear the calls before
  // each one.
  int restarts() { return static_cast<int>(shell.calls_starting("restart").size()); }

  Script script;
};

// Each case runs one flow and compares everything it leaves behind. The log line tells the result
// of the check alone: in the last case the install fails, yet the log still says "yeni sürüm
// 0.4.0" and the failure travels in `error`. That case also shows that a restart needs a
// successful install, with 1 install and 0 restarts.
TEST_F(UpdateFlowTest, LogsOffersAndInstalls) {
  struct Case {
    const char* name;
    std::optional<std::string> factory_error;
    update::Result<std::optional<Update>> check;
    bool accept;
    update::Result<void> install;
    FlowOutcome::Kind kind;
    std::string error;
    std::string log;
    std::optional<std::string> offer;  // the offer dialog's message, if shown
    int installs;
    int restarts;
  } cases[] = {
      {"no update",
       {},
       std::optional<Update>{},
       false,
       {},
       FlowOutcome::NoUpdate,
       "",
       "güncelleme denetimi: güncel",
       std::nullopt,
       0,
       0},
      {"check fails",
       {},
       update::fail("güncelleme sunucusu 500 durumuyla yanıt verdi"),
       false,
       {},
       FlowOutcome::Failed,
       "güncelleme sunucusu 500 durumuyla yanıt verdi",
       "güncelleme denetimi: HATA güncelleme sunucusu 500 durumuyla yanıt verdi",
       std::nullopt,
       0,
       0},
      {"configuration unusable",
       "güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok",
       std::optional<Update>{},
       false,
       {},
       FlowOutcome::Failed,
       "güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok",
       "güncelleme denetimi: HATA güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok",
       std::nullopt,
       0,
       0},
      {"notes, declined",
       {},
       std::optional<Update>{offered("Düzeltmeler")},
       false,
       {},
       FlowOutcome::Offered,
       "",
       "güncelleme denetimi: yeni sürüm 0.4.0",
       kLong,
       0,
       0},
      {"blank notes, declined",
       {},
       std::optional<Update>{offered("   ")},
       false,
       {},
       FlowOutcome::Offered,
       "",
       "güncelleme denetimi: yeni sürüm 0.4.0",
       kShort,
       0,
       0},
      {"no notes, accepted",
       {},
       std::optional<Update>{offered(std::nullopt)},
       true,
       {},
       FlowOutcome::Offered,
       "",
       "güncelleme denetimi: yeni sürüm 0.4.0",
       kShort,
       1,
       1},
      {"accepted, signature refused",
       {},
       std::optional<Update>{offered("Düzeltmeler")},
       true,
       update::fail("imza başka bir anahtarla atılmış"),
       FlowOutcome::Failed,
       "imza başka bir anahtarla atılmış",
       "güncelleme denetimi: yeni sürüm 0.4.0",
       kLong,
       1,
       0},
  };
  for (auto& c : cases) {
    // Log lines, calls and dialogs all outlive a flow, and the checks below compare exact counts.
    // Without this reset the second case would already see two log lines.
    std::filesystem::remove_all(shell.logs);
    shell.clear_calls();
    shell.dialogs.clear();
    script = Script{c.factory_error, c.check, c.install};
    answer(c.accept);

    auto out = update::update_flow(app, factory());
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    // Exactly one line per flow, also when the configuration is unusable and no check took place.
    EXPECT_EQ(log_messages(shell), std::vector<std::string>{c.log}) << c.name;
    if (c.offer) {
      // ASSERT rather than EXPECT because `dialogs[0]` is read next; a failure here ends the whole
      // test, later cases included.
      ASSERT_EQ(shell.dialogs.size(), 1u) << c.name;
      const auto& d = shell.dialogs[0];
      EXPECT_EQ(d.title, "Yeni sürüm") << c.name;
      EXPECT_EQ(d.message, *c.offer) << c.name;
      EXPECT_EQ(d.kind, shell::DialogKind::Info) << c.name;
      EXPECT_EQ(d.buttons, std::make_pair(std::string("Şimdi güncelle"), std::string("Sonra"))) << c.name;
    } else {
      EXPECT_TRUE(shell.dialogs.empty()) << c.name;
    }
    EXPECT_EQ(script.installs, c.installs) << c.name;
    EXPECT_EQ(restarts(), c.restarts) << c.name;
  }
}

// The menu check runs the same flow and then reports its result in a dialog, unless the offer
// itself was the answer. A declined offer thus gives one dialog, while an accepted one whose
// install fails gives two: the offer, then the warning. An empty error text is replaced by
// "bilinmeyen hata" so that the message does not end at the colon.
TEST_F(UpdateFlowTest, MenuCheckReportsWhatTheFlowFound) {
  struct Case {
    const char* name;
    update::Result<std::optional<Update>> check;
    bool accept;
    update::Result<void> install;
    std::vector<std::pair<std::string, std::string>> dialogs;  // title, message
    // Kind of the last dialog shown. Every case has to set it, since the loop dereferences it.
    std::optional<shell::DialogKind> last_kind;
  } cases[] = {
      {"up to date",
       std::optional<Update>{},
       false,
       {},
       {{"Güncelleme", "Tivli 0.3.0 güncel."}},
       shell::DialogKind::Info},
      {"unreachable",
       update::fail("güncelleme sunucusuna ulaşılamadı (Connection refused)"),
       false,
       {},
       {{"Güncelleme", "Güncelleme denetlenemedi: güncelleme sunucusuna ulaşılamadı (Connection refused)"}},
       shell::DialogKind::Warning},
      {"empty error text",
       update::fail(""),
       false,
       {},
       {{"Güncelleme", "Güncelleme denetlenemedi: bilinmeyen hata"}},
       shell::DialogKind::Warning},
      {"offered, declined",
       std::optional<Update>{offered(std::nullopt)},
       false,
       {},
       {{"Yeni sürüm", kShort}},
       shell::DialogKind::Info},
      {"offered, accepted, signature refused",
       std::optional<Update>{offered("Düzeltmeler")},
       true,
       update::fail("imza doğrulanamadı: dosya imzayla eşleşmiyor"),
       {{"Yeni sürüm", kLong},
        {"Güncelleme", "Güncelleme denetlenemedi: imza doğrulanamadı: dosya imzayla eşleşmiyor"}},
       shell::DialogKind::Warning},
  };
  for (auto& c : cases) {
    shell.dialogs.clear();
    script = Script{std::nullopt, c.check, c.install};
    answer(c.accept);
    update::menu_check(app, factory(), "0.3.0");
    // Guards both the indexing below and the calls to `back()`, which need at least one dialog.
    ASSERT_EQ(shell.dialogs.size(), c.dialogs.size()) << c.name;
    for (size_t i = 0; i < c.dialogs.size(); ++i) {
      EXPECT_EQ(shell.dialogs[i].title, c.dialogs[i].first) << c.name;
      EXPECT_EQ(shell.dialogs[i].message, c.dialogs[i].second) << c.name;
    }
    EXPECT_EQ(shell.dialogs.back().kind, *c.last_kind) << c.name;
    // A report offers no choice. The declined case ends on the offer, which does have buttons, so
    // it is left out here.
    if (shell.dialogs.back().title == "Güncelleme") {
      EXPECT_FALSE(shell.dialogs.back().buttons) << c.name;
    }
  }
}

// The two commands return their result to the caller instead of showing it. A missing update is a
// success without a value for both, and an error text is passed on without the "Güncelleme
// denetlenemedi" prefix of the menu check.
TEST_F(UpdateFlowTest, CommandsAnswerWithoutLogOrDialog) {
  struct Case {
    const char* name;
    update::Result<std::optional<Update>> check;
    update::Result<void> install;
    Answer check_answer;
    Answer install_answer;
    int installs;
  } cases[] = {
      {"up to date", std::optional<Update>{}, {}, no_value(), no_value(), 0},
      {"notes",
       std::optional<Update>{offered("Düzeltmeler")},
       {},
       json_value(R"({"version":"0.4.0","notes":"Düzeltmeler"})"),
       no_value(),
       1},
      {"no notes",
       std::optional<Update>{offered(std::nullopt)},
       {},
       json_value(R"({"version":"0.4.0","notes":null})"),
       no_value(),
       1},
      {"notes needing escapes",
       std::optional<Update>{offered("a \"b\"\n")},
       {},
       json_value(R"({"version":"0.4.0","notes":"a \"b\"\n"})"),
       no_value(),
       1},
      {"check fails",
       update::fail("güncelleme bildirimi okunamadı: geçerli JSON değil"),
       {},
       fail("güncelleme bildirimi okunamadı: geçerli JSON değil"),
       fail("güncelleme bildirimi okunamadı: geçerli JSON değil"),
       0},
      {"install fails", std::optional<Update>{offered(std::nullopt)}, update::fail("kurulum klasörü yazılabilir değil"),
       json_value(R"({"version":"0.4.0","notes":null})"), fail("kurulum klasörü yazılabilir değil"), 1},
  };
  for (auto& c : cases) {
    shell.clear_calls();
    script = Script{std::nullopt, c.check, c.install};
    EXPECT_EQ(update::check_update(factory()), c.check_answer) << c.name;
    // Looked at between the two commands, because after `install_update` the counter could not
    // tell which of them had installed.
    EXPECT_EQ(script.installs, 0) << c.name;
    EXPECT_EQ(update::install_update(app, factory()), c.install_answer) << c.name;
    EXPECT_EQ(script.checks, 2) << c.name << ": install_update checks again";
    EXPECT_EQ(script.installs, c.installs) << c.name;
    // One restart when an install ran and succeeded. "install fails" has `installs` 1 but an error
    // answer, so 0 is expected.
    EXPECT_EQ(restarts(), c.installs && c.install_answer.ok() ? 1 : 0) << c.name;
  }
  // Dialogs and logs are not cleared inside the loop, so these two checks cover all the cases at
  // once.
  EXPECT_TRUE(shell.dialogs.empty());
  EXPECT_TRUE(log_messages(shell).empty());

  script = Script{};
  script.factory_error = "güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok";
  EXPECT_EQ(update::check_update(factory()), fail("güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok"));
  EXPECT_EQ(update::install_update(app, factory()),
            fail("güncelleme yapılandırması kullanılamıyor: güncelleme adresi yok"));
}

TEST_F(UpdateFlowTest, TaskWaitsEightSecondsThenSixHoursAfterEachCheck) {
  script.check = std::optional<Update>{offered(std::nullopt)};  // declined: the offer comes back next time
  int rounds = 0;
  // The predicate is true three times and false on the fourth call. With one wait ahead of each
  // call that makes four waits and three checks.
  update::update_check_task(app, factory(), [&] { return rounds++ < 3; });
  std::vector<std::string> order;
  // Reduces each call to its name and first argument. The search for a space starts at index 10,
  // past the one in "sleep_for 8" (index 9), so that entry stays whole, while "dialog Yeni sürüm"
  // is cut at index 11 to "dialog Yeni".
  for (auto& c : shell.calls())
    if (c.rfind("sleep_for", 0) == 0 || c.rfind("dialog", 0) == 0) order.push_back(c.substr(0, c.find(' ', 10)));
  EXPECT_EQ(order, (std::vector<std::string>{"sleep_for 8", "dialog Yeni", "sleep_for 21600", "dialog Yeni",
                                             "sleep_for 21600", "dialog Yeni", "sleep_for 21600"}));
  EXPECT_EQ(script.checks, 3);
  EXPECT_EQ(log_messages(shell).size(), 3u);
}

// A wait cut short (the executors stopped: the application quits) ends the task there; it never
// checks again, and the cut-short waits are not retried.
TEST_F(UpdateFlowTest, TaskEndsWhenAWaitIsCutShort) {
  struct Case {
    const char* name;
    // A check follows each completed wait, so the expected number of checks is one less than this:
    // quitting in wait 4 leaves 3.
    int stop_at_wait;  // the wait (1-based) during which the application quits
    int checks;
  } cases[] = {{"before the first check", 1, 0}, {"after the first check", 2, 1}, {"after the third", 4, 3}};
  for (const auto& c : cases) {
    shell.clear_calls();
    // Still true from the previous case, where it would cut short the very first wait.
    shell.stopping = false;
    script = Script{};
    int waits = 0;
    shell.on_sleep = [&](double) {
      if (++waits == c.stop_at_wait) shell.stopping = true;
    };
    // Without a predicate the cut-short wait is the one thing that ends this call; if the task
    // ignored it, the test would hang rather than fail.
    update::update_check_task(app, factory());  // the default: checks for as long as the app runs
    EXPECT_EQ(script.checks, c.checks) << c.name;
    EXPECT_EQ(waits, c.stop_at_wait) << c.name;
  }
  // The callback holds a reference to `waits`, which is gone once the loop ends, so it must not
  // stay installed.
  shell.on_sleep = nullptr;
  shell.stopping = false;
}

// A package manager's installation never asks the update server; one that is not ours to
// replace is never offered an update it would then refuse.
TEST_F(UpdateFlowTest, InstallationsThatCannotTakeAnUpdateAreNeitherOfferedNorDownloaded) {
  const update::Installation managed{update::Installation::PackageManaged, std::string(update::kPackageManagedText)};
  const update::Installation foreign{update::Installation::Refused,
                                     "kurulum klasöründe uygulamanın kurmadığı dosyalar var (\"bin/other\")"};
  // Version and reason joined in one text, expected both in the menu's dialog and as the error of
  // the two commands.
  const std::string blocked =
      "Tivli 0.4.0 hazır, ancak bu kurulum güncellenemez: kurulum klasöründe uygulamanın kurmadığı dosyalar var "
      "(\"bin/other\")";
  struct Case {
    const char* name;
    update::Installation installation;
    update::Result<std::optional<Update>> check;
    // 0 for the managed installation, which is recognised before the server is asked. The foreign
    // one is checked normally, because being up to date is still worth reporting.
    int checks;  // by each entry point
    shell::DialogKind kind;
    std::string menu_message;
    std::vector<std::string> log;  // of one flow
    Answer command_answer;         // of check_update and install_update alike
  } cases[] = {
      {"package-managed",
       managed,
       std::optional<Update>{offered("Düzeltmeler")},
       0,
       shell::DialogKind::Info,
       "Tivli 0.3.0 paket yöneticisiyle kuruldu; yeni sürümleri de paket yöneticisi kurar.",
       {},
       fail(ErrorKind::Unavailable, "bu kurulum paket yöneticisiyle güncellenir")},
      {"not ours, update offered",
       foreign,
       std::optional<Update>{offered("Düzeltmeler")},
       1,
       shell::DialogKind::Warning,
       blocked,
       {"güncelleme denetimi: yeni sürüm 0.4.0"},
       fail(ErrorKind::Refused, blocked)},
      {"not ours, up to date",
       foreign,
       std::optional<Update>{},
       1,
       shell::DialogKind::Info,
       "Tivli 0.3.0 güncel.",
       {"güncelleme denetimi: güncel"},
       no_value()},
  };
  for (auto& c : cases) {
    // Run before each of the three entry points, so that every count below starts from zero.
    auto reset = [&] {
      std::filesystem::remove_all(shell.logs);
      shell.clear_calls();
      shell.dialogs.clear();
      // The install is scripted to succeed, so one started by mistake would show up in both
      // `installs` and `restarts()`.
      script = Script{std::nullopt, c.check, {}};
      script.installation = c.installation;
      answer(true);  // whatever would be offered is accepted
    };

    reset();
    update::menu_check(app, factory(), "0.3.0");
    ASSERT_EQ(shell.dialogs.size(), 1u) << c.name;
    EXPECT_EQ(shell.dialogs[0].title, "Güncelleme") << c.name;
    EXPECT_EQ(shell.dialogs[0].message, c.menu_message) << c.name;
    EXPECT_EQ(shell.dialogs[0].kind, c.kind) << c.name;
    EXPECT_EQ(log_messages(shell), c.log) << c.name;
    EXPECT_EQ(script.checks, c.checks) << c.name;
    EXPECT_EQ(script.installs, 0) << c.name;

    // The background task stays silent: no dialog, and a managed installation ends it.
    reset();
    // Permits two rounds. The foreign installation uses both: 2 checks and 3 waits. The managed
    // one stops after its first wait with no check, although the predicate would let it go on.
    int rounds = 0;
    update::update_check_task(app, factory(), [&] { return rounds++ < 2; });
    EXPECT_TRUE(shell.dialogs.empty()) << c.name;
    EXPECT_EQ(script.checks, 2 * c.checks) << c.name;
    EXPECT_EQ(script.installs, 0) << c.name;
    EXPECT_EQ(shell.calls_starting("sleep_for").size(), c.checks ? 3u : 1u) << c.name;

    reset();
    EXPECT_EQ(update::check_update(factory()), c.command_answer) << c.name;
    EXPECT_EQ(update::install_update(app, factory()), c.command_answer) << c.name;
    EXPECT_EQ(script.checks, 2 * c.checks) << c.name;
    EXPECT_EQ(script.installs, 0) << c.name;
    EXPECT_EQ(restarts(), 0) << c.name;
    EXPECT_TRUE(shell.dialogs.empty()) << c.name;
  }
}

// The hooks are called through `app.updates`, as the application does, with the script changed
// between calls.
TEST_F(UpdateFlowTest, HooksRunTheFlows) {
  update::install_update_hooks(app, factory());
  script.check = std::optional<Update>{offered("Düzeltmeler")};
  EXPECT_EQ(app.updates.check_update(app), json_value(R"({"version":"0.4.0","notes":"Düzeltmeler"})"));
  // With no update on offer `install_update` has nothing to install and answers without a value.
  script.check = std::optional<Update>{};
  EXPECT_EQ(app.updates.install_update(app), no_value());
  app.updates.menu_check(app);
  // A single dialog, from the menu check: the two commands before it showed none. Its text names
  // 0.3.0 although the hook is given no version.
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0].message, "Tivli 0.3.0 güncel.");
}

}  // namespace
}  // namespace tivli::testing
