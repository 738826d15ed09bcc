// The bridge message reader against what a hostile page can post once it has replaced
// `JSON.stringify`: every malformed text is an error (with the id only when the id is usable),
// never an exception, and well-formed messages keep their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "bridge/access.h"
#include "bridge/message.h"

namespace tivli::bridge {
namespace {

// Feeds texts straight to read_message, without a bridge or a port, and inspects the result: a
// Request whose fields variant matches its operation, or a ReadError with a text, a kind and
// perhaps an id. This helper turns a result into an optional error, so a text that was wrongly
// accepted shows as an empty optional. The later tests cover very deep nesting, the reply
// envelopes that go back to the page, and the agreement between the reader's operation names and
// the access table.
std::optional<ReadError> error_of(const std::string& text) {
  ReadResult r = read_message(text);
  if (!r) return r.failure();
  return std::nullopt;
}

TEST(BridgeMessage, MalformedMessagesAreErrorsWithTheIdOnlyWhenUsable) {
  struct Case {
    std::string text;
    std::optional<uint64_t> id;  // the id the error reply goes to
  };
  // The id is judged apart from the rest: a bad op or field keeps a usable id, while text that
  // does not parse as a whole loses it, even if an id of 1 stands at its start. Usable means
  // written as an integer from 1 to 9007199254740991, so 1.0 and 1e3 fail despite their whole
  // values, and 9007199254740992 is one too large. Of the byte sequences, C3 28 lacks a
  // continuation byte and ED A0 80 encodes a surrogate, which UTF-8 forbids.
  const Case kCases[] = {
      // not an object, or not JSON
      {"", std::nullopt},
      {"null", std::nullopt},
      {"5", std::nullopt},
      {"\"invoke\"", std::nullopt},
      {"[1,\"invoke\"]", std::nullopt},
      {"{\"id\":1,\"op\":\"invoke\",\"cmd\":\"app_version\"", std::nullopt},
      {"{\"id\":1,\"op\":\"invoke\",\"cmd\":\"app_version\"} x", std::nullopt},
      // invalid UTF-8, inside a string and outside
      {"{\"id\":1,\"op\":\"invoke\",\"cmd\":\"\xC3\x28\"}", std::nullopt},
      {"{\"id\":1,\"op\":\"clipboard.writeText\",\"text\":\"\xED\xA0\x80\"}", std::nullopt},
      {"\xFF{\"id\":1,\"op\":\"window.hide\"}", std::nullopt},
      // ids that are not safe positive integers
      {R"({"id":"1","op":"window.hide"})", std::nullopt},
      {R"({"id":1.5,"op":"window.hide"})", std::nullopt},
      {R"({"id":1.0,"op":"window.hide"})", std::nullopt},
      {R"({"id":1e400,"op":"window.hide"})", std::nullopt},
      {R"({"id":1e3,"op":"window.hide"})", std::nullopt},
      {R"({"id":-1,"op":"window.hide"})", std::nullopt},
      {R"({"id":0,"op":"window.hide"})", std::nullopt},
      {R"({"id":9007199254740992,"op":"window.hide"})", std::nullopt},
      {R"({"id":18446744073709551615,"op":"window.hide"})", std::nullopt},
      {R"({"id":99999999999999999999999,"op":"window.hide"})", std::nullopt},
      {R"({"id":true,"op":"window.hide"})", std::nullopt},
      {R"({"id":[1],"op":"window.hide"})", std::nullopt},
      {R"({"id":{"valueOf":1},"op":"window.hide"})", std::nullopt},
      // op of the wrong type, missing or unknown; the id is usable, so the page hears of it
      {R"({"id":1,"op":5})", 1},
      {R"({"id":2,"op":null})", 2},
      {R"({"id":3,"op":{"name":"invoke"}})", 3},
      {R"({"id":4,"op":["invoke"]})", 4},
      {R"({"id":5,"op":true})", 5},
      {R"({"id":6})", 6},
      {R"({"id":7,"op":"fs.readFile"})", 7},
      {R"({"id":8,"op":"Invoke"})", 8},
      {R"({"op":"fs.readFile"})", std::nullopt},
      // each operation's own fields with the wrong type
      {R"({"id":10,"op":"invoke"})", 10},
      {R"({"id":11,"op":"invoke","cmd":5})", 11},
      {R"({"id":12,"op":"invoke","cmd":null,"args":{}})", 12},
      {R"({"id":13,"op":"invoke","cmd":["app_version"]})", 13},
      {R"({"id":14,"op":"event.listen"})", 14},
      {R"({"id":15,"op":"event.listen","event":{"toString":"x"}})", 15},
      {R"({"id":16,"op":"window.setSize","width":"400","height":300})", 16},
      {R"({"id":17,"op":"window.setSize","width":400})", 17},
      {R"({"id":18,"op":"window.setSize","width":400,"height":null})", 18},
      {R"({"id":19,"op":"window.setSize","width":0,"height":300})", 19},
      {R"({"id":20,"op":"window.setSize","width":400,"height":1e300})", 20},
      {R"({"id":21,"op":"window.setSize","width":-400,"height":300})", 21},
      {R"({"id":22,"op":"window.setSize","width":true,"height":300})", 22},
      {R"({"id":23,"op":"notification.notify","title":5,"body":"b"})", 23},
      {R"({"id":24,"op":"notification.notify","title":"a","body":{"x":1}})", 24},
      {R"({"id":25,"op":"notification.notify","title":null})", 25},
      {R"({"id":26,"op":"clipboard.writeText","text":42})", 26},
      {R"({"id":27,"op":"clipboard.writeText","text":["a"]})", 27},
      {R"({"id":28,"op":"opener.openUrl"})", 28},
      {R"({"id":29,"op":"opener.openUrl","url":{"href":"https://x.test/"}})", 29},
      {R"({"op":"link","url":5})", std::nullopt},
  };
  for (const auto& c : kCases) {
    const auto err = error_of(c.text);
    // Stops the test at a text that was accepted, because the checks below dereference the error.
    ASSERT_TRUE(err.has_value()) << c.text;
    // Both sides are optionals, so an id reported where none is usable fails just as a lost one
    // does.
    EXPECT_EQ(err->id, c.id) << c.text;
    EXPECT_FALSE(err->text.empty()) << c.text;
    EXPECT_EQ(err->kind, ErrorKind::InvalidInput) << c.text;
  }
}

TEST(BridgeMessage, WellFormedMessagesKeepTheirFields) {
  // ASSERT macros return void and cannot stand in a lambda that returns a value, so a failed read
  // is recorded and a default Request goes back. The callers therefore check the variant before
  // std::get, which throws on the wrong alternative, or let that exception fail the test.
  auto read = [](const std::string& text) {
    ReadResult r = read_message(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r ? "" : r.error());
    return r ? std::move(r).value() : Request{};
  };

  // The id is 2^53 - 1, the largest integer JavaScript counts as safe and the top of the accepted
  // range. The unknown field extra is ignored, not refused.
  auto call = read(R"({"id":9007199254740991,"op":"invoke","cmd":"set_badge","args":{"count":3},"extra":[1]})");
  EXPECT_EQ(call.op, Op::Invoke);
  EXPECT_EQ(call.id, kMaxId);
  ASSERT_TRUE(std::holds_alternative<Invoke>(call.fields));
  EXPECT_EQ(std::get<Invoke>(call.fields).cmd, "set_badge");
  EXPECT_EQ(std::get<Invoke>(call.fields).args, nlohmann::json({{"count", 3}}));
  // Arguments may be any JSON; without them the command gets an empty object.
  EXPECT_EQ(std::get<Invoke>(read(R"({"id":1,"op":"invoke","cmd":"x","args":"t"})").fields).args, "t");
  EXPECT_EQ(std::get<Invoke>(read(R"({"id":1,"op":"invoke","cmd":"x"})").fields).args, nlohmann::json::object());

  // The reader keeps the fraction. Rounding comes later: in the bridge test 300.4 by 199.6 reaches
  // the port as 300x200.
  auto size = read(R"({"id":2,"op":"window.setSize","width":400.4,"height":16384})");
  ASSERT_TRUE(std::holds_alternative<SetSize>(size.fields));
  EXPECT_DOUBLE_EQ(std::get<SetSize>(size.fields).width, 400.4);
  EXPECT_DOUBLE_EQ(std::get<SetSize>(size.fields).height, 16384);

  // The body may be left out, unlike the title, but a body of the wrong type is an error, as in
  // the malformed cases above.
  auto notify = read(R"({"id":3,"op":"notification.notify","title":"Başlık"})");
  ASSERT_TRUE(std::holds_alternative<Notify>(notify.fields));
  EXPECT_EQ(std::get<Notify>(notify.fields).title, "Başlık");
  EXPECT_EQ(std::get<Notify>(notify.fields).body, "");

  // The raw string passes the JSON escape through, and the reader turns it into a real NUL. The
  // expected text needs its length given: two bytes for ğ, one for the NUL and one for x make 4,
  // and without it the constructor would stop at the NUL.
  EXPECT_EQ(std::get<WriteText>(read(R"({"id":4,"op":"clipboard.writeText","text":"ğ\u0000x"})").fields).text,
            std::string("ğ\0x", 4));
  EXPECT_EQ(std::get<EventListen>(read(R"({"id":5,"op":"event.listen","event":"quick-reply"})").fields).event,
            "quick-reply");
  EXPECT_EQ(std::get<OpenUrl>(read(R"({"id":6,"op":"opener.openUrl","url":"mailto:a@b.c"})").fields).url,
            "mailto:a@b.c");

  // The relay's own messages carry no id (or a null one): nobody waits for their answer.
  auto link = read(R"({"op":"link","url":"https://example.org/"})");
  EXPECT_EQ(link.op, Op::Link);
  EXPECT_FALSE(link.id.has_value());
  // A null id counts as no id, whereas a string, a fraction or zero in its place makes the whole
  // message an error.
  auto drag = read(R"({"op":"window.startDragging","id":null})");
  EXPECT_EQ(drag.op, Op::WindowStartDragging);
  EXPECT_FALSE(drag.id.has_value());
}

TEST(BridgeMessage, DeeplyNestedTextNeitherThrowsNorOverflowsTheStack) {
  // Deep enough that a parser recursing once per level would be likely to exhaust the stack.
  // Destroying the parsed value must not recurse either, since r is released when this test ends.
  const size_t depth = 200000;
  std::string args(depth, '[');
  args += std::string(depth, ']');
  ReadResult r = read_message(R"({"id":1,"op":"invoke","cmd":"log_event","args":)" + args + "}");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::get<Invoke>(r->fields).args.is_array());

  // The id stands before the nesting and is well formed, yet it is not reported, because the text
  // as a whole is not JSON.
  const auto unclosed = error_of(R"({"id":1,"op":"invoke","cmd":"x","args":)" + std::string(depth, '{'));
  ASSERT_TRUE(unclosed.has_value());
  EXPECT_FALSE(unclosed->id.has_value());
}

TEST(BridgeMessage, EnvelopesAreJsonTheBridgeReads) {
  // The value is passed as JSON text and becomes part of the envelope, so it parses back as an
  // object and not as a string. The error below is plain text that error_reply has to escape,
  // hence the quotes and the line break in it. Comparing parsed values leaves the order of keys
  // open.
  const auto ok = nlohmann::json::parse(ok_reply(7, R"({"a":[1]})"));
  EXPECT_EQ(ok, nlohmann::json({{"id", 7}, {"ok", true}, {"value", {{"a", {1}}}}}));
  const auto err = nlohmann::json::parse(error_reply(kMaxId, "yok \"x\"\n"));
  EXPECT_EQ(err, nlohmann::json({{"id", kMaxId}, {"ok", false}, {"error", "yok \"x\"\n"}}));
}

// The reader and the access decisions name the same operations (the relay's links are judged
// as the opener).
TEST(BridgeMessage, ReaderAndAccessTableAgree) {
  std::set<std::string> read_ops;
  // Counts on Link being the last enumerator, with values running from 0 without gaps. An
  // operation added after Link breaks this check.
  EXPECT_EQ(all_ops().size(), static_cast<size_t>(Op::Link) + 1);
  for (Op op : all_ops()) {
    const auto name = op_name(op);
    ASSERT_FALSE(name.empty());
    // Names must map back to the same operation, so two operations cannot share one.
    EXPECT_EQ(op_from_name(name), op);
    if (op != Op::Link) read_ops.emplace(name);
  }
  const auto& access = bridge_operations();
  // Sets ignore order and repeats, so this fails just when a name is on one side alone: an
  // operation the reader accepts but the access table lacks, or the reverse.
  EXPECT_EQ(read_ops, std::set<std::string>(access.begin(), access.end()));
}

}  // namespace
}  // namespace tivli::bridge
