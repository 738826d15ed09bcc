// Differential test: our parser against Node's URL class on the same inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;

// One row drives both sides: ours() reads it directly, and the test turns it into JSON for the
// Node script. Null and "" differ here: a pathname of "" runs the setter with an empty path, while
// nullptr does not call it.
struct DiffCase {
  const char* input;
  const char* base;      // nullptr: parse without a base
  const char* pathname;  // nullptr: no pathname setter
};

// Rows carry no expected values; Node's answer is the reference, matched by position. Many rows
// sit in pairs on either side of a limit: port 65535 fits in 16 bits and 65536 does not, and
// 4294967295 is the largest 32-bit IPv4 number while 4294967296 overflows. 2130706433 is 127 *
// 2^24 + 1, another spelling of 127.0.0.1. A new row needs no further change, but must be valid
// UTF-8, since dump() throws on anything else.
const DiffCase kCases[] = {
    // Addresses this application handles.
    {"https://fleet.example.com/desktop", nullptr, nullptr},
    {"https://fleet.example.com/desktop", nullptr, "/studio"},
    {"https://fleet.example.com:8443/desktop?x=1#top", nullptr, "/studio/abc"},
    {"http://127.0.0.1:48160/", nullptr, "//a/b"},
    {"http://localhost:48160", nullptr, nullptr},
    {"HTTP://LOCALHOST:48160/Desktop", nullptr, nullptr},
    {"tivli://quick?q=Merhaba+d%C3%BCnya&send=1", nullptr, nullptr},
    {"tivli://studio/abc?x=1#y", nullptr, nullptr},
    {"tivli:x", nullptr, nullptr},
    {"tivli://open?path=/studio", nullptr, nullptr},
    {"tivli://Settings", nullptr, nullptr},
    {"localhost:48160", nullptr, nullptr},
    {"https://example.com", nullptr, "a b/ç/%2e%2E/../x?y#z"},
    {"https://example.com/a/b", nullptr, ""},
    {"foo://host/a", nullptr, "x/../y"},
    {"foo:/a/b", nullptr, "//c"},
    {"file:///C:/a", nullptr, "/D|/x"},
    // Schemes, credentials, ports.
    {"https://user:pa ss@host.com:443/p", nullptr, nullptr},
    {"http://a:b@c:80/", nullptr, nullptr},
    {"ws://h:80/ wss", nullptr, nullptr},
    {"wss://h:443", nullptr, nullptr},
    {"ftp://u@h:21/f;type=a", nullptr, nullptr},
    {"http://h:65535/", nullptr, nullptr},
    {"http://h:65536/", nullptr, nullptr},
    {"http://h:0008/", nullptr, nullptr},
    {"http://h:8a/", nullptr, nullptr},
    {"http://@h/", nullptr, nullptr},
    {"http://u@@h/", nullptr, nullptr},
    {"http://:@h/", nullptr, nullptr},
    {"http://a@b@c/", nullptr, nullptr},
    {"https://", nullptr, nullptr},
    {"http:/\\/example.org/", nullptr, nullptr},
    {"  \t https://ex\nample.org/\r ", nullptr, nullptr},
    // Hosts: IPv4 forms.
    {"http://0x7f.1/", nullptr, nullptr},
    {"http://0177.0.0.1/", nullptr, nullptr},
    {"http://2130706433/", nullptr, nullptr},
    {"http://127.1/", nullptr, nullptr},
    {"http://1.2.3.4./", nullptr, nullptr},
    {"http://1.2.3.256/", nullptr, nullptr},
    {"http://4294967295/", nullptr, nullptr},
    {"http://4294967296/", nullptr, nullptr},
    {"http://0x/", nullptr, nullptr},
    {"http://09/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://a.1/", nullptr, nullptr},
    {"http://1.a/", nullptr, nullptr},
    {"http://%31%32%37.0.0.1/", nullptr, nullptr},
    // Hosts: IPv6.
    {"http://[::1]:8080/", nullptr, nullptr},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, nullptr},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, nullptr},
    {"http://[1:0::0:0:3]/", nullptr, nullptr},
    {"http://[::ffff:192.168.0.1]/", nullptr, nullptr},
    {"http://[::1.2.3]/", nullptr, nullptr},
    {"http://[1::2::3]/", nullptr, nullptr},
    {"http://[FEDC:BA98:7654:3210:FEDC:BA98:7654:3210]/", nullptr, nullptr},
    {"http://[::1/", nullptr, nullptr},
    {"foo://[::1]/", nullptr, nullptr},
    // Hosts: domains and IDNA.
    {"https://ExAmPlE.CoM./", nullptr, nullptr},
    {"https://faß.de/", nullptr, nullptr},
    {"https://ΑΒΓ.gr/", nullptr, nullptr},
    {"https://☃.net/", nullptr, nullptr},
    {"https://💩.la/", nullptr, nullptr},
    {"https://xn--ls8h.la/", nullptr, nullptr},
    {"https://xn--a.com/", nullptr, nullptr},
    {"https://xn--/", nullptr, nullptr},
    {"https://XN--NXA.com/", nullptr, nullptr},
    {"https://-x.ü.de/", nullptr, nullptr},
    {"https://ü-.de/", nullptr, nullptr},
    {"https://ab--ü.de/", nullptr, nullptr},
    {"https://-ü-.de/", nullptr, nullptr},
    {"https://bücher.example/", nullptr, nullptr},
    {"https://ＥＸＡＭＰＬＥ。com/", nullptr, nullptr},
    {"https://a\xC2\xAD"
     "b.com/",
     nullptr, nullptr},
    {"https://\xC2\xAD/", nullptr, nullptr},
    {"https://مثال.إختبار/", nullptr, nullptr},
    {"https://a.عربي/", nullptr, nullptr},
    {"https://١٢a.com/", nullptr, nullptr},
    {"https://a\xE2\x80\x8D"
     "b.com/",
     nullptr, nullptr},
    {"https://ü_x.com/", nullptr, nullptr},
    {"https://☃١٢a/", nullptr, nullptr},
    {"https://☃.אב/", nullptr, nullptr},
    {"https://a☃.אב/", nullptr, nullptr},
    {"https://ｘｎ--nxa.com/", nullptr, nullptr},
    {"https://xn--ü.com/", nullptr, nullptr},
    {"https://1.אב/", nullptr, nullptr},
    {"https://ü*x.com/", nullptr, nullptr},
    {"https://exa%6Dple.com/", nullptr, nullptr},
    {"https://ex%2561mple.com/", nullptr, nullptr},
    {"https://a<b.com/", nullptr, nullptr},
    {"https://a%00b/", nullptr, nullptr},
    {"https://x^y/", nullptr, nullptr},
    {"foo://ExAmPlE%41/", nullptr, nullptr},
    {"foo://a b/", nullptr, nullptr},
    {"foo://ü/", nullptr, nullptr},
    // Paths, queries, fragments, percent-encoding.
    {"http://h/a/./b/../c/%2e%2E/d", nullptr, nullptr},
    {"http://h/ç\"<>`{}|?ç'\"#ç`<>", nullptr, nullptr},
    {"foo://h/?'\"", nullptr, nullptr},
    {"http://h/%zz%41", nullptr, nullptr},
    {"http://h\\a\\b", nullptr, nullptr},
    {"foo://h\\a\\b", nullptr, nullptr},
    {"http://h/?#", nullptr, nullptr},
    {"mailto:Someone@Example.com?subject=hi", nullptr, nullptr},
    {"data:text/plain,a b", nullptr, nullptr},
    {"javascript:alert(1)", nullptr, nullptr},
    {"about:blank", nullptr, nullptr},
    {"blob:https://a.com:443/x", nullptr, nullptr},
    {"sc:\\../", nullptr, nullptr},
    {"sc://%/", nullptr, nullptr},
    {"web+demo:/.//not-a-host/", nullptr, nullptr},
    {"non-spec:/..//p", nullptr, nullptr},
    // File URLs.
    {"file:///C:/a/../../b", nullptr, nullptr},
    {"file://localhost/etc/x", nullptr, nullptr},
    {"file://HOST/share", nullptr, nullptr},
    {"file:c:\\foo\\bar.html", nullptr, nullptr},
    {"file:/C|/x", nullptr, nullptr},
    {"file:..", "file:///C:/a/b", nullptr},
    {"/D:/x", "file:///C:/a", nullptr},
    {"//h/x", "file:///C:/a", nullptr},
    // Relative references.
    {"../x?y#z", "https://h.com/a/b/c", nullptr},
    {"?q", "https://h.com/a/b?old#f", nullptr},
    {"#frag", "https://h.com/a?x", nullptr},
    {"", "https://h.com/a?x#y", nullptr},
    {"//other.org/p", "https://h.com/a", nullptr},
    {"\\\\other.org\\p", "https://h.com/a", nullptr},
    {"/abs", "foo://h/a/b", nullptr},
    {"rel", "foo:/a/b", nullptr},
    {"#x", "mailto:a@b", nullptr},
    {"x", "mailto:a@b", nullptr},
    {"http:rel", "http://h.com/a/b", nullptr},
    {"https:rel", "http://h.com/a/b", nullptr},
    {"a:b", "http://h.com/", nullptr},
    {"studio", "https://fleet.example.com/desktop", nullptr},
};

// Walks PATH from left to right and returns the first entry that holds an executable "node". The
// result is "" when PATH is unset or nothing matches, which the test turns into a skip.
std::string find_node() {
  if (const char* path = std::getenv("PATH")) {
    // The view points into the environment's own string, so PATH must not be changed while the
    // loop runs.
    std::string_view rest(path);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      // For "/usr/bin:/bin" colon is 8, so the first candidate is /usr/bin/node, and dropping 9
      // characters leaves "/bin". There find() gives npos and substr takes the whole rest, which
      // is why the last entry is still tried before the break below.
      std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return "";
}

// Builds the object that is compared with Node's as a whole, so the keys must be exactly those the
// script emits; one extra or absent key makes every accepted row differ. A refused input gives
// just "ok": false, so the two sides have to agree on the refusal but not on its cause.
json ours(const DiffCase& c) {
  // The two calls are needed because a string_view must not be built from a null pointer: its
  // constructor reads the characters to find the length.
  std::optional<tivli::url::Url> u =
      c.base ? tivli::url::parse(c.input, std::string_view(c.base)) : tivli::url::parse(c.input);
  if (!u) return json{{"ok", false}};
  // The setter has to run before the getters below, so that href and the other fields show the URL
  // after the change.
  if (c.pathname) u->set_pathname(c.pathname);
  return json{{"ok", true},
              {"href", u->href()},
              {"origin", u->origin()},
              {"protocol", u->protocol()},
              {"username", u->username},
              {"password", u->password},
              {"host", u->host_port()},
              {"hostname", u->hostname()},
              {"port", u->port_string()},
              {"pathname", u->pathname()},
              {"search", u->search()},
              {"hash", u->hash()}};
}

// Node is started once for the whole table: the rows go into a temporary JSON file, the script
// prints one array of results, and the rows are then compared by index.
TEST(UrlNodeDiff, MatchesNodeUrl) {
  std::string node = find_node();
  if (node.empty()) GTEST_SKIP() << "node not found";
  const std::string script = TIVLI_URL_NODE_SCRIPT;
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "no script " << script;

  json input = json::array();
  for (const auto& c : kCases) {
    // A missing base or pathname is expressed by leaving the key out, so that "" stays a value of
    // its own.
    json j{{"input", c.input}};
    if (c.base) j["base"] = c.base;
    if (c.pathname) j["pathname"] = c.pathname;
    input.push_back(j);
  }
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's input.
  auto tmp = std::filesystem::temp_directory_path() / ("url_node_diff_" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child process reads it. A named stream would have to be closed first.
  std::ofstream(tmp) << input.dump();
  // popen passes the string to a shell, and the quotes keep a path with spaces together as one
  // argument.
  std::string cmd = "'" + node + "' '" + script + "' '" + tmp.string() + "'";
  // The pipe carries the child's standard output alone. Its error messages go to the test's own
  // stderr and cannot mix with the JSON.
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // Output arrives in pieces and can be longer than buf, so it is collected here until fread
  // returns 0 at the end of the stream.
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
  // This comes after reading to the end: closing the pipe earlier could cut the child off in the
  // middle of writing. pclose then waits for the child and returns its exit status.
  int status = ::pclose(pipe);
  // Done before the assertion below, which leaves the test on failure and would leave the file
  // behind.
  std::filesystem::remove(tmp);
  // Checked before parsing, so that a failed script is reported as such and not as an exception
  // about broken JSON.
  ASSERT_EQ(status, 0) << "node failed";
  json theirs = json::parse(text);
  // The loop below pairs results by index, so a different count would compare unrelated rows or
  // run past the end of the array.
  ASSERT_EQ(theirs.size(), std::size(kCases));

  int same = 0;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    json mine = ours(kCases[i]);
    // Both sides are parsed JSON values, so key order and the way characters were escaped in the
    // text play no part.
    if (mine == theirs[i]) {
      ++same;
    } else {
      // dump() shows control characters as escapes, which keeps rows with tabs and line breaks
      // readable in the message.
      ADD_FAILURE() << "input " << json(kCases[i].input).dump() << " base " << (kCases[i].base ? kCases[i].base : "-")
                    << " pathname " << (kCases[i].pathname ? kCases[i].pathname : "-") << "\n  ours: " << mine.dump()
                    << "\n  node: " << theirs[i].dump();
    }
  }
  std::cout << "URL vs node: " << same << "/" << std::size(kCases) << " identical\n";
}

}  // namespace
