// The platform-free bridge against a fake toolkit port: which operation runs where, what the page
// hears back, what the policy refuses, and that every call is answered exactly once.
#include "bridge/bridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/access.h"
#include "bridge/scripts.h"

namespace tivli::bridge {
namespace {

using nlohmann::json;

constexpr const char* kAppPage = "tivli-app://localhost/index.html";
constexpr const char* kForeign = "https://example.org/";

// The named argument of a call, empty when it has none.
std::string argument(const ScriptCall& call, const std::string& name) {
  for (const auto& [n, v] : call.args)
    if (n == name) return v;
  return "";
}

struct FakePort final : Port {
  std::deque<std::function<void()>> main, queue;
  bool queue_inline = false;  // run command-queue jobs at once (the main thread's hand-off catches them)
  std::vector<std::string> calls;
  bool autostart = false;
  // Committed addresses by window; the functions called, and what one that is awaited answers.
  std::map<std::string, std::string> addresses;
  std::vector<std::pair<std::string, ScriptCall>> evaluated;
  std::optional<std::string> evaluation_answer;
  bool awaited = false;

  void post_main(std::function<void()> fn) override { main.push_back(std::move(fn)); }
  void post_commands(std::function<void()> fn) override {
    if (queue_inline)
      fn();
    else
      queue.push_back(std::move(fn));
  }
  std::optional<std::string> committed_address(const std::string& label) override {
    auto it = addresses.find(label);
    return it == addresses.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void call(const std::string& label, const ScriptCall& call,
            std::function<void(std::optional<std::string>)> done) override {
    evaluated.emplace_back(label, call);
    awaited = static_cast<bool>(done);
    if (done) done(evaluation_answer);
  }
  void set_size(const std::string& label, int w, int h) override {
    calls.push_back("size " + label + " " + std::to_string(w) + "x" + std::to_string(h));
  }
  void hide(const std::string& label) override { calls.push_back("hide " + label); }
  void start_dragging(const std::string& label) override { calls.push_back("drag " + label); }
  void write_clipboard(const std::string& text) override { calls.push_back("clipboard " + text); }
  Result<void> open_url(const std::string& url) override {
    calls.push_back("open " + url);
    if (url.find("broken") != std::string::npos) return fail("işleyici yok");
    return ok();
  }
  Result<void> notify(const std::string& title, const std::string& body) override {
    calls.push_back("notify " + title + "|" + body);
    return ok();
  }
  Result<void> autostart_enable() override {
    calls.push_back("autostart on");
    autostart = true;
    return ok();
  }
  Result<void> autostart_disable() override { return fail("yazılamadı"); }
  bool autostart_enabled() override { return autostart; }

  // Runs what the queue and the main loop hold, in that order, until both are empty.
  void drain() {
    while (!queue.empty() || !main.empty()) {
      while (!queue.empty()) {
        auto fn = std::move(queue.front());
        queue.pop_front();
        fn();
      }
      while (!main.empty()) {
        auto fn = std::move(main.front());
        main.pop_front();
        fn();
      }
    }
  }
};

// What the toolkit's reply object received: an envelope, or a refusal without one.
struct Answers {
  std::vector<std::string> log;
  struct R final : Responder {
    Answers* to;
    explicit R(Answers* a) : to(a) {}
    void answer(const std::string& envelope) override { to->log.push_back(envelope); }
    void refuse(const std::string& why) override { to->log.push_back("refused: " + why); }
  };
  std::unique_ptr<Responder> next() { return std::make_unique<R>(this); }
};

class BridgeTest : public ::testing::Test {
 protected:
  // Stand-ins behind real command names (the policy judges the names): log_event answers its
  // args, open_quick posts a job to the main thread and then answers, quick_reply keeps the
  // reply in `held`, quick_submit lets it go, set_badge throws with the reply taken; anything
  // else is answered as unknown, as dispatch does.
  CommandRunner commands = [this](std::string_view name, const Payload& p, tivli::Reply reply) {
    ran.emplace_back(name);
    if (name == "log_event")
      reply(json_value(p.args.dump()));
    else if (name == "open_quick") {
      port.post_main([this] { answers.log.push_back("posted by the command"); });
      reply(no_value());
    } else if (name == "quick_reply")
      held = std::move(reply);
    else if (name == "quick_submit")
      return;
    else if (name == "set_badge")
      throw std::runtime_error("bozuk");
    else
      reply(fail(unknown_command_text(name)));
  };
  FakePort port;
  Answers answers;
  std::vector<std::string> ran;
  tivli::Reply held;
  Bridge bridge{port, commands};

  std::string send(const std::string& text, const std::string& label = "main", const std::string& address = kAppPage) {
    answers.log.clear();
    bridge.receive(label, address, text, answers.next());
    port.drain();
    return answers.log.size() == 1 ? answers.log[0] : "answers: " + std::to_string(answers.log.size());
  }
};

std::string ok_of(uint64_t id, const std::string& v) { return ok_reply(id, v); }
std::string err_of(uint64_t id, const std::string& e) { return error_reply(id, e); }

TEST_F(BridgeTest, RoutesEachOperationToItsHandler) {
  port.autostart = false;
  const struct {
    std::string text;
    std::string answer;
    std::string port_call;  // "" when the port is not called
  } cases[] = {
      {R"({"id":1,"op":"window.setSize","width":300.4,"height":199.6})", ok_of(1, "null"), "size main 300x200"},
      {R"({"id":2,"op":"window.hide"})", ok_of(2, "null"), "hide main"},
      {R"({"op":"window.startDragging","id":null})", ok_of(0, "null"), "drag main"},
      {R"({"id":3,"op":"clipboard.writeText","text":"kopya"})", ok_of(3, "null"), "clipboard kopya"},
      {R"({"id":4,"op":"notification.notify","title":"T","body":"B"})", ok_of(4, "null"), "notify T|B"},
      {R"({"id":5,"op":"notification.isPermissionGranted"})", ok_of(5, "true"), ""},
      {R"({"id":6,"op":"notification.requestPermission"})", ok_of(6, "\"granted\""), ""},
      {R"({"id":7,"op":"autostart.enable"})", ok_of(7, "null"), "autostart on"},
      {R"({"id":8,"op":"autostart.isEnabled"})", ok_of(8, "true"), ""},
      {R"({"id":9,"op":"autostart.disable"})", err_of(9, "yazılamadı"), ""},
      {R"({"id":10,"op":"opener.openUrl","url":"https://example.org/a"})", ok_of(10, "null"),
       "open https://example.org/a"},
      {R"({"id":11,"op":"opener.openUrl","url":"https://broken.example/"})",
       err_of(11, "adres açılamadı: işleyici yok"), "open https://broken.example/"},
      {R"({"op":"link","url":"mailto:a@b.example"})", ok_of(0, "null"), "open mailto:a@b.example"},
      {R"({"id":12,"op":"event.listen","event":"quick-reply"})", ok_of(12, "null"), ""},
      {R"({"id":13,"op":"invoke","cmd":"log_event","args":{"a":[1]}})", ok_of(13, R"({"a":[1]})"), ""},
      {R"({"id":14,"op":"invoke","cmd":"show_main"})", err_of(14, "Command show_main not found"), ""},
      {R"({"id":15,"op":"invoke","cmd":"set_badge"})", err_of(15, std::string(kNoAnswer)), ""},
  };
  for (bool queue_inline : {false, true}) {
    port.queue_inline = queue_inline;
    for (const auto& c : cases) {
      port.calls.clear();
      EXPECT_EQ(send(c.text), c.answer) << c.text;
      EXPECT_EQ(port.calls, c.port_call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.port_call})
          << c.text;
    }
  }
}

TEST_F(BridgeTest, OperationsRunOnTheThreadTheirRowNames) {
  for (const auto& row : operations()) {
    if (row.thread != Thread::Commands) continue;
    std::string text = "{\"id\":1,\"op\":\"" + std::string(row.name) + "\"";
    if (row.op == Op::Invoke) text += ",\"cmd\":\"log_event\"";
    text += "}";
    answers.log.clear();
    bridge.receive("main", kAppPage, text, answers.next());
    // Nothing has run yet: the job waits in the command queue, the page waits for it.
    EXPECT_TRUE(answers.log.empty()) << row.name;
    EXPECT_EQ(port.queue.size(), 1u) << row.name;
    port.drain();
    EXPECT_EQ(answers.log.size(), 1u) << row.name;
  }
}

// The page reacts to an answer (a repaint, in a page process other windows may share): what the
// command set going on the main thread goes out first, whether the main thread's short wait
// caught the answer or the answer came through the loop.
TEST_F(BridgeTest, AnAnswerFollowsWhatItsCommandPostedToTheMainThread) {
  for (bool queue_inline : {true, false}) {
    port.queue_inline = queue_inline;
    answers.log.clear();
    bridge.receive("main", kAppPage, R"({"id":4,"op":"invoke","cmd":"open_quick"})", answers.next());
    port.drain();
    EXPECT_EQ(answers.log, (std::vector<std::string>{"posted by the command", ok_of(4, "null")}))
        << (queue_inline ? "answer caught by the wait" : "answer through the loop");
  }
}

TEST_F(BridgeTest, RefusalsAndBadMessagesAnswerWithoutRunning) {
  const struct {
    std::string label, address, text, answer;
  } cases[] = {
      {"main", kForeign, R"({"id":1,"op":"invoke","cmd":"log_event"})",
       err_of(1, "Command log_event not allowed by ACL")},
      {"quick", "http://127.0.0.1:48160/", R"({"id":1,"op":"invoke","cmd":"log_event"})",
       err_of(1, "Command log_event not allowed by ACL")},
      {"main", kForeign, R"({"id":2,"op":"window.hide"})", err_of(2, "window.hide izin verilmedi (erişim politikası)")},
      {"main", kForeign, R"({"id":3,"op":"notification.notify"})",
       err_of(3, "notification.sendNotification izin verilmedi (erişim politikası)")},
      {"main", kAppPage, R"({"id":4,"op":"opener.openUrl","url":"file:///etc/passwd"})",
       err_of(4, "opener.openUrl izin verilmedi (erişim politikası)")},
      {"other", kAppPage, R"({"id":5,"op":"clipboard.writeText","text":"x"})",
       err_of(5, "clipboard.writeText izin verilmedi (erişim politikası)")},
      {"main", kAppPage, R"({"id":6,"op":"window.setSize","width":"1","height":2})",
       err_of(6, "geçersiz köprü iletisi: 'width' bir sayı değil")},
      {"main", kAppPage, R"({"op":"fs.readFile"})", "refused: bilinmeyen köprü işlemi: fs.readFile"},
      {"main", kAppPage, "[]", "refused: geçersiz köprü iletisi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(c.text, c.label, c.address), c.answer) << c.text;
    EXPECT_TRUE(port.calls.empty()) << c.text;
    EXPECT_TRUE(ran.empty()) << c.text;
  }
}

// Access is decided from the head alone: a call the page may not make is refused without its
// body ever being read, however long; an allowed one reads the body only within the bound.
TEST_F(BridgeTest, TheHeadDecidesBeforeTheBodyIsRead) {
  const std::string head = R"({"id":7,"op":"invoke","cmd":"log_event"})";
  const std::string body = R"({"id":7,"op":"invoke","cmd":"log_event","args":{"msg":"m"}})";
  struct Read {
    int calls = 0;
    size_t max = 0;
  };
  auto receive = [&](const std::string& h, std::optional<std::string> b, const std::string& address, Read& read) {
    answers.log.clear();
    bridge.receive(
        "main", address, h,
        [&read, b](size_t max) {
          ++read.calls;
          read.max = max;
          return b;
        },
        answers.next());
    port.drain();
    return answers.log.size() == 1 ? answers.log[0] : "answers: " + std::to_string(answers.log.size());
  };

  Read foreign;
  EXPECT_EQ(receive(head, body, kForeign, foreign), err_of(7, "Command log_event not allowed by ACL"));
  EXPECT_EQ(foreign.calls, 0) << "a refused call's body is never read";

  Read allowed;
  EXPECT_EQ(receive(head, body, kAppPage, allowed), ok_of(7, R"({"msg":"m"})"));
  EXPECT_EQ(allowed.calls, 1);
  EXPECT_EQ(allowed.max, kMaxMessageLength);

  Read too_long;
  EXPECT_EQ(receive(head, std::nullopt, kAppPage, too_long), err_of(7, kMessageTooLong));
  EXPECT_EQ(ran, (std::vector<std::string>{"log_event"})) << "only the call within the bound ran";

  // A body that names another command, id or operation than its head is not the relay's.
  for (const std::string& other : {std::string(R"({"id":7,"op":"invoke","cmd":"set_settings","args":{}})"),
                                   std::string(R"({"id":8,"op":"invoke","cmd":"log_event","args":{}})"),
                                   std::string(R"({"id":7,"op":"window.hide"})")}) {
    Read r;
    EXPECT_EQ(receive(head, other, kAppPage, r), err_of(7, "geçersiz köprü iletisi: başlık ile ileti uyuşmuyor"))
        << other;
  }
  EXPECT_EQ(ran.size(), 1u);

  // A head longer than heads are is not read either.
  Read long_head;
  const std::string padded =
      R"({"id":9,"op":"invoke","cmd":"log_event","x":")" + std::string(kMaxHeadLength, 'x') + R"("})";
  EXPECT_EQ(receive(padded, body, kAppPage, long_head), std::string("refused: ") + kMessageTooLong);
  EXPECT_EQ(long_head.calls, 0);
}

TEST_F(BridgeTest, ADroppedReplyRejectsThePromise) {
  EXPECT_EQ(send(R"({"id":3,"op":"invoke","cmd":"quick_submit"})"), err_of(3, std::string(kNoAnswer)));

  // A reply answers once, wherever it was moved to.
  std::vector<std::string> sent;
  {
    Reply a = envelope_reply(9, [&](std::string e) { sent.push_back(std::move(e)); });
    Reply b = std::move(a);
    EXPECT_TRUE(a.answered());
    b.ok("1");
    b.fail("again");
  }
  {
    Reply c = envelope_reply(10, [&](std::string e) { sent.push_back(std::move(e)); });
    Reply d = envelope_reply(11, [&](std::string e) { sent.push_back(std::move(e)); });
    d = std::move(c);  // d's own call is rejected as it is replaced
  }
  EXPECT_EQ(sent, (std::vector<std::string>{ok_of(9, "1"), err_of(11, std::string(kNoAnswer)),
                                            err_of(10, std::string(kNoAnswer))}));
}

TEST_F(BridgeTest, APageThatGoesAwayHearsOnceAndLateAnswersAreDropped) {
  answers.log.clear();
  bridge.receive("main", kAppPage, R"({"id":1,"op":"invoke","cmd":"quick_reply"})", answers.next());
  port.drain();
  ASSERT_TRUE(held);
  EXPECT_EQ(bridge.pending("main"), 1u);
  bridge.reject_pending("main", "sayfa değişti, yanıt alınamadı");
  EXPECT_EQ(bridge.pending("main"), 0u);
  held(json_value("42"));
  port.drain();
  EXPECT_EQ(answers.log, std::vector<std::string>{"refused: sayfa değişti, yanıt alınamadı"});
}

TEST_F(BridgeTest, DecisionsFollowTheAddressAndServerAddressSaves) {
  const std::string own = "http://127.0.0.1:9011/";
  const std::string call = R"({"id":1,"op":"invoke","cmd":"log_event"})";
  const std::string refused = err_of(1, "Command log_event not allowed by ACL");
  policy::set_server_address("");
  EXPECT_EQ(send(call, "main", own), refused);
  // A save adds the server's own origin to the fleet: the cached refusal goes.
  policy::set_server_address(own);
  EXPECT_EQ(send(call, "main", own), ok_of(1, "{}"));
  policy::set_server_address("");
  EXPECT_EQ(send(call, "main", own), refused);
  // Same window, new document: judged again.
  EXPECT_EQ(send(call, "main", kAppPage), ok_of(1, "{}"));
  EXPECT_EQ(send(call, "main", own), refused);
}

// One row per operation; the page-side script and the relay's field list are built from the rows.
// User data goes only to the committed document the core allows, and only if the document that
// runs when it arrives still has that origin (the script checks); the outcome reaches `done` on
// the command queue.
TEST_F(BridgeTest, DeliveriesGoOnlyToAnAllowedCommittedOriginAndAnswerOnTheQueue) {
  const std::string fleet = "http://127.0.0.1:48160/chat?x=1";
  const struct {
    std::optional<std::string> address;
    bool allowed;
    std::optional<std::string> answer;  // what the relay's script evaluates to
    shell::Delivered outcome;
    bool evaluated;
  } cases[] = {
      {std::nullopt, true, "delivered", shell::Delivered::Refused, false},   // no such window
      {"about:blank", true, "delivered", shell::Delivered::Refused, false},  // no origin to hold to
      {fleet, false, "delivered", shell::Delivered::Refused, false},         // the core says no
      {fleet, true, "delivered", shell::Delivered::Yes, true},
      {fleet, true, "absent", shell::Delivered::NoReceiver, true},
      {fleet, true, "refused", shell::Delivered::Refused, true},     // the document changed meanwhile
      {fleet, true, std::nullopt, shell::Delivered::Refused, true},  // the evaluation failed
  };
  for (const auto& c : cases) {
    port.addresses.clear();
    port.evaluated.clear();
    if (c.address) port.addresses["main"] = *c.address;
    port.evaluation_answer = c.answer;
    std::vector<std::string> asked;
    std::optional<shell::Delivered> outcome;
    shell::Delivery d{"ask", "[\"soru\"]", [&](std::string_view a) {
                        asked.emplace_back(a);
                        return c.allowed;
                      }};
    bridge.deliver("main", std::move(d), [&](shell::Delivered o) { outcome = o; });
    // Decided on the main thread; the outcome is then queued for the command queue.
    ASSERT_EQ(port.main.size(), 1u);
    port.main.front()();
    port.main.pop_front();
    EXPECT_FALSE(outcome);
    port.drain();
    const std::string what = c.address.value_or("(none)") + " " + c.answer.value_or("(failed)");
    EXPECT_EQ(outcome, c.outcome) << what;
    ASSERT_EQ(port.evaluated.size(), c.evaluated ? 1u : 0u) << what;
    if (c.address && c.address != "about:blank") {
      EXPECT_EQ(asked, std::vector<std::string>{*c.address}) << what;
    }
    if (!c.evaluated) continue;
    EXPECT_TRUE(port.awaited);
    // The data goes as arguments; the function's text holds none of it.
    const ScriptCall& call = port.evaluated[0].second;
    EXPECT_EQ(argument(call, "origin"), "http://127.0.0.1:48160");
    EXPECT_EQ(json::parse(argument(call, "detail")), json::parse(R"({"method":"ask","args":["soru"]})"));
    EXPECT_EQ(call.body.find("soru"), std::string::npos) << call.body;
  }
}

// Events carry JSON only, and the bridge's token: the same the page and relay scripts listen on,
// and another in another process.
TEST_F(BridgeTest, EventsAreCheckedAndCarryTheBridgesToken) {
  EXPECT_EQ(bridge.emit("quick", "quick-reply", "{bozuk").error(), "olay verisi geçerli JSON değil");
  EXPECT_TRUE(port.main.empty());

  ASSERT_TRUE(bridge.emit("quick", "quick-reply", "{\"text\":\"yanıt\"}"));
  ASSERT_TRUE(bridge.emit("quick", "quick-prefill", "{\"text\":\"başka\"}"));
  port.drain();
  ASSERT_EQ(port.evaluated.size(), 2u);
  EXPECT_EQ(port.evaluated[0].first, "quick");
  EXPECT_FALSE(port.awaited);
  // Every event runs the same function text (the engine keeps code for each distinct text); the
  // event and its data are the argument.
  const ScriptCall& first = port.evaluated[0].second;
  EXPECT_EQ(first.body, port.evaluated[1].second.body);
  EXPECT_EQ(json::parse(argument(first, "detail")),
            json::parse(R"({"event":"quick-reply","payload":{"text":"yanıt"}})"));
  std::smatch m;
  const std::string script = first.body;
  ASSERT_TRUE(std::regex_search(script, m, std::regex("tivli-event-([0-9a-f]{16})"))) << script;
  const std::string token = m[1];
  EXPECT_NE(bridge.relay_script().find(token), std::string::npos);
  EXPECT_NE(bridge.page_script("quick").find(token), std::string::npos);
  FakePort other_port;
  Bridge other(other_port, commands);
  EXPECT_EQ(other.relay_script().find(token), std::string::npos);
}

TEST(BridgeTable, ScriptsComeFromTheRows) {
  std::set<Op> ops;
  std::set<std::string_view> names, shown;
  for (const auto& row : operations()) {
    EXPECT_TRUE(ops.insert(row.op).second);
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(&operation(row.op), &row);
    if (row.shown.empty()) continue;
    EXPECT_TRUE(shown.insert(row.shown).second) << row.shown;
    EXPECT_NE(row.page.find("@OP@"), std::string_view::npos) << row.name;
  }
  EXPECT_EQ(ops.size(), static_cast<size_t>(Op::Link) + 1);

  const std::string page = page_bridge_script("quick", "T0K");
  const std::string relay = relay_script("T0K");
  for (const auto& row : operations()) {
    if (row.shown.empty()) {
      EXPECT_EQ(relay.find("\"" + std::string(row.name) + "\":"), std::string::npos) << row.name;
      continue;
    }
    const auto dot = row.shown.find('.');
    const std::string member = std::string(row.shown.substr(dot + 1)) + ": function";
    EXPECT_NE(page.find(member), std::string::npos) << row.shown;
    EXPECT_NE(page.find("send(\"" + std::string(row.name) + "\""), std::string::npos) << row.name;
    json fields = json::array();
    for (auto f : row.fields) fields.push_back(std::string(f));
    EXPECT_NE(relay.find("\"" + std::string(row.name) + "\":" + fields.dump()), std::string::npos) << row.name;
  }
  EXPECT_NE(page.find("label: \"quick\""), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder left unfilled";
}

// The pages' wrapper names `__SHELL__` members as ('namespace', 'member') pairs: each must be a
// member the table offers.
TEST(BridgeTable, PagesWrapperNamesOnlyOfferedMembers) {
  std::ifstream in(std::string(TIVLI_SOURCE_DIR) + "/ui/src/shell.js");
  ASSERT_TRUE(in) << "ui/src/shell.js";
  std::stringstream text;
  text << in.rdbuf();
  const std::string js = text.str();
  std::set<std::string> offered{"window.label"};
  for (const auto& row : operations())
    if (!row.shown.empty()) offered.emplace(row.shown);
  const std::regex pair(R"(\b(?:call|has)\('(\w+)',\s*'(\w+)')");
  const std::regex path(R"(lookup\(\['(\w+)',\s*'(\w+)'\]\))");
  int seen = 0;
  for (const auto& re : {pair, path}) {
    for (std::sregex_iterator it(js.begin(), js.end(), re), end; it != end; ++it, ++seen) {
      const std::string name = (*it)[1].str() + "." + (*it)[2].str();
      EXPECT_TRUE(offered.count(name)) << name << " is used by ui/src/shell.js but offered by no operation";
    }
  }
  EXPECT_GT(seen, 5) << "the wrapper's calls were not found: has its form changed?";
}

TEST(BridgeTable, EveryGrantIsCheckedAndEveryCommandGranted) {
  EXPECT_EQ(policy_problems(policy::capabilities()), std::vector<std::string>{});

  std::vector<policy::Capability> caps = policy::capabilities();
  caps[0].grants.push_back({"shell:event:emit", {}});
  caps[0].grants.push_back({"allow-format-disk", {}});
  std::erase_if(caps[0].grants, [](const policy::Grant& g) { return g.permission == "allow-quick-ask"; });
  EXPECT_EQ(policy_problems(caps),
            (std::vector<std::string>{
                caps[0].identifier + ": permission shell:event:emit is checked by no command or operation",
                caps[0].identifier + ": permission allow-format-disk is checked by no command or operation",
                "command permission allow-quick-ask is granted by no capability",
            }));
}

}  // namespace
}  // namespace tivli::bridge
