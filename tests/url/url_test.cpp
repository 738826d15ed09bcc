// Behaviour other modules rely on, plus inputs that must not crash. The
// broad conformance checks live in url_conformance_test and url_node_diff_test.
#include "url/url.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using tivli::url::parse;

// Without a base, an input needs a scheme of its own. "localhost:48160" passes because localhost
// is read as the scheme, not as a host with a port. The refused list also has inputs that do start
// with a scheme but are broken: no host, a space in the host, or port 99999, which is above 65535.
TEST(Url, AbsoluteOrNot) {
  const char* absolute[] = {"https://h/", "http://127.0.0.1:48160/", "tivli://quick?q=a", "tivli:x",
                            "mailto:a@b", "file:///tmp/x",           "localhost:48160"};
  for (const char* s : absolute) EXPECT_TRUE(parse(s).has_value()) << s;
  const char* relative[] = {"",           "studio", "/studio", "//h/x", "https://", "http://a b/", "http://h:99999/",
                            "1http://h/", "://h"};
  for (const char* s : relative) EXPECT_FALSE(parse(s).has_value()) << s;
}

// Setting the path leaves query and fragment in place, as the second row shows. A ? or # in the
// new path is escaped to %3F or %23 and so cannot start a query or fragment. For https, dot
// segments are resolved, a missing leading slash is added and backslashes count as slashes.
TEST(Url, ReplaceWholePath) {
  struct Case {
    const char *url, *path, *href;
  };
  const Case cases[] = {
      {"https://fleet.example.com/desktop", "/studio", "https://fleet.example.com/studio"},
      {"https://h:8443/desktop/?x=1#f", "/studio/abc", "https://h:8443/studio/abc?x=1#f"},
      {"http://127.0.0.1:48160/", "/", "http://127.0.0.1:48160/"},
      {"https://h/a", "/a b/ç?#", "https://h/a%20b/%C3%A7%3F%23"},
      {"https://h/a", "/x/../y/./z", "https://h/y/z"},
      {"https://h/a", "studio", "https://h/studio"},
      {"https://h/a", "\\x\\y", "https://h/x/y"},
      {"foo://h/a", "\\x", "foo://h/\\x"},  // not a separator here
      {"foo:/a", "//b", "foo:/.//b"},       // keeps the path from reading as a host
      {"mailto:a@b", "/x", "mailto:a@b"},   // opaque paths are left alone
  };
  for (const auto& c : cases) {
    auto u = parse(c.url);
    ASSERT_TRUE(u) << c.url;
    u->set_pathname(c.path);
    EXPECT_EQ(u->href(), c.href) << c.url << " <- " << c.path;
    EXPECT_EQ(parse(u->href())->href(), u->href()) << "href must round-trip";
  }
  // Assigning segments directly works too.
  auto u = parse("https://h/desktop?x");
  // Segments are given without slashes; href() puts one in front of each.
  u->path = {"studio", "abc"};
  EXPECT_EQ(u->href(), "https://h/studio/abc?x");
}

// An origin leaves out credentials, path and a default port. It is the string "null" for tivli,
// file and about, while a blob URL takes the origin of the URL inside it. In "0x7f.1" the first
// part is 127 and the last part fills the remaining three bytes, hence 127.0.0.1.
TEST(Url, OriginsAndHosts) {
  struct Case {
    const char *url, *origin, *hostname;
  };
  const Case cases[] = {
      {"https://Fleet.Example.com:443/a", "https://fleet.example.com", "fleet.example.com"},
      {"http://127.0.0.1:48160/x", "http://127.0.0.1:48160", "127.0.0.1"},
      {"http://0x7f.1:48160/", "http://127.0.0.1:48160", "127.0.0.1"},
      {"http://[0::1]/", "http://[::1]", "[::1]"},
      {"https://user:pw@h/", "https://h", "h"},
      {"https://faß.example/", "https://xn--fa-hia.example", "xn--fa-hia.example"},
      {"tivli://settings", "null", "settings"},
      {"file:///etc/passwd", "null", ""},
      {"blob:https://h/uuid", "https://h", ""},
      {"about:blank", "null", ""},
  };
  for (const auto& c : cases) {
    auto u = parse(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->origin(), c.origin) << c.url;
    EXPECT_EQ(u->hostname(), c.hostname) << c.url;
  }
  // A port equal to the scheme's default is stored as nullopt even when it was written out, so
  // code that needs a number has to supply the default itself.
  EXPECT_EQ(parse("https://h:8443/")->port, 8443);
  EXPECT_EQ(parse("https://h:443/")->port, std::nullopt);
  // No host and an empty host are different states of the host field, although hostname() returns
  // "" for both, as the about and file rows above show.
  EXPECT_FALSE(parse("tivli:x")->host.has_value());
  EXPECT_EQ(parse("file:///x")->host, "");
}

// Cases where libidn2 alone is stricter than the URL rules; these also run
// in the node comparison, but must hold without node too.
TEST(Url, DomainToAscii) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // nullopt means that the domain must be refused. "-x.ü.de" and "ab--ü" must pass although strict
  // IDNA checks reject a leading hyphen and hyphens in both the third and fourth place. Fullwidth
  // letters and the ideographic full stop come out as plain ASCII with an ordinary dot.
  const Case cases[] = {
      {"ExAmPlE.com", "example.com"},
      {"faß.de", "xn--fa-hia.de"},
      {"☃.net", "xn--n3h.net"},
      {"xn--ls8h.la", "xn--ls8h.la"},
      {"-x.ü.de", "-x.xn--tda.de"},
      {"ab--ü", "xn--ab---3ra"},
      {"ü*x", "xn--*x-wka"},
      {"ＥＸＡＭＰＬＥ。com", "example.com"},
      {"xn--a", std::nullopt},
      {"xn--", std::nullopt},
      {"xn--ü", std::nullopt},
      {"١٢a", std::nullopt},   // bidi rule
      {"☃١٢a", std::nullopt},  // bidi rule, symbol fallback
      {"a\xE2\x80\x8D"
       "b",
       std::nullopt},              // joiner without context
      {"\xC2\xAD", std::nullopt},  // maps to nothing
  };
  for (const auto& c : cases) EXPECT_EQ(tivli::url::domain_to_ascii(c.in), c.out) << c.in;
}

TEST(Url, InvalidUtf8IsReplacementCharacter) {
  // A bad byte turns into U+FFFD, whose UTF-8 bytes EF BF BD are then percent-encoded. The lone C3
  // in the query gives one replacement, while the surrogate ED A0 80 in the fragment gives three,
  // one per byte.
  auto u = parse(
      "https://h/a\xFF"
      "b?\xC3#\xED\xA0\x80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/a%EF%BF%BDb");
  EXPECT_EQ(u->search(), "?%EF%BF%BD");
  EXPECT_EQ(u->hash(), "#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://h\xFF/"));  // U+FFFD is not allowed in a domain
  // The host of a scheme like foo does not go through the domain rules, so the replacement
  // character is escaped and not refused.
  EXPECT_EQ(parse("foo://h\xFF/")->hostname(), "h%EF%BF%BD");
}

TEST(Url, HostileInputsDoNotCrash) {
  // 1 << 20 is 1,048,576 characters. The dots below add up to 20000 * 3 = 60,000 bytes of parent
  // steps, far more than there are segments to remove.
  const std::string big(1 << 20, 'a');
  std::string dots;
  for (int i = 0; i < 20000; ++i) dots += "../";
  const std::string inputs[] = {
      "https://" + big,
      "https://" + big + ".ü",
      "https://h/" + big,
      "https://h/" + dots + "x",
      "https://h:" + std::string(1000, '9') + "/",
      "http://" + std::string(5000, '9') + "/",
      "http://0x" + std::string(5000, 'f') + "/",
      "http://[" + std::string(5000, ':') + "]/",
      "http://" + std::string(3000, '@') + "h/",
      std::string("https://h\0/", 11),
      std::string("\0\0\0", 3),
      "https://xn--" + std::string(3000, '9'),
      "https://xn--" + std::string(3000, 'z'),
      "https://" + std::string(300, '-') + "\xC3\xBC",
  };
  for (const auto& s : inputs) {
    auto u = parse(s);
    if (u) {
      // Reusing the input as a path sends the same bytes through the setter too.
      u->set_pathname(s);
      (void)u->href();
      (void)u->origin();
    }
  }

  // Random bytes, random bytes after a scheme, and random mutations of a URL.
  std::mt19937 rng(1234);
  // Delimiters, digits and pieces of multi-byte characters reach more parser branches than evenly
  // spread bytes would. With the fixed seed above, a failing run can be repeated.
  const std::string alphabet = ":/\\?#@[].%0123456789abcxX-+ \t\xC3\xBC\xFF\xE2\x98\x83";
  for (int i = 0; i < 20000; ++i) {
    std::string s = (i % 3 == 0) ? "" : (i % 3 == 1) ? "http://" : "file:";
    int len = static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) {
      // About one byte in four can have any value, NUL included; the others come from the
      // alphabet.
      s += (rng() % 4 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
    }
    // Static, so the base is parsed once and not in each of the 20,000 rounds. It has a user,
    // port, query and fragment, giving relative inputs something to inherit.
    static const auto base = parse("https://user@h:1/a/b?q#f");
    auto u = parse(s, &*base);
    if (u) {
      std::string href = u->href();
      auto again = parse(href);
      // An accepted URL must serialize to text that parses without a base and yields the same text
      // again, even if the input was relative.
      ASSERT_TRUE(again) << href;
      EXPECT_EQ(again->href(), href) << "from " << s;
      u->set_pathname(s);
    }
  }
}

}  // namespace
