// The single-instance folder, lock and socket: private, never through links, same user only.
#include "instance/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "fixture.h"

namespace tivli::instance {
namespace {

using tivli::testing::make_temp_dir;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class InstanceTest : public ::testing::Test {
 protected:
  InstanceTest() : tmp(make_temp_dir()) { std::filesystem::permissions(tmp, std::filesystem::perms::owner_all); }
  ~InstanceTest() override {
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  std::filesystem::path private_dir(const std::string& name) {
    const auto d = tmp / name;
    std::filesystem::create_directory(d);
    ::chmod(d.c_str(), 0700);
    return d;
  }
  std::filesystem::path tmp;
  const uid_t me = getuid();
};

TEST_F(InstanceTest, RuntimeFolderIsAPrivateOneOrRefused) {
  const auto own = private_dir("run");
  const auto fallback = tmp / ("tivli-" + std::to_string(me));
  auto path_of = [](const Result<std::filesystem::path>& r) { return r ? r->string() : "error: " + r.error(); };

  // The session's runtime folder when it is private; our own folder in tmp otherwise.
  EXPECT_EQ(path_of(runtime_dir(own.c_str(), tmp, me)), own.string());
  const auto open_run = tmp / "open";
  std::filesystem::create_directory(open_run);
  ::chmod(open_run.c_str(), 0755);
  for (const char* env : {static_cast<const char*>(nullptr), "", open_run.c_str(), "/nonexistent/run"}) {
    std::filesystem::remove_all(fallback);
    const mode_t old_mask = ::umask(0);
    const auto got = runtime_dir(env, tmp, me);
    ::umask(old_mask);
    EXPECT_EQ(path_of(got), fallback.string()) << (env ? env : "(unset)");
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  // Something else already in the fallback's place is refused, never used or repaired.
  const auto elsewhere = private_dir("elsewhere");
  const struct {
    const char* what;
    std::function<void()> plant;
  } planted[] = {
      {"a link to a private folder", [&] { std::filesystem::create_directory_symlink(elsewhere, fallback); }},
      {"a folder open to others",
       [&] {
         std::filesystem::create_directory(fallback);
         ::chmod(fallback.c_str(), 0777);
       }},
      {"a plain file", [&] { std::ofstream(fallback) << "x"; }},
  };
  for (const auto& p : planted) {
    std::filesystem::remove_all(fallback);
    p.plant();
    const auto got = runtime_dir(nullptr, tmp, me);
    EXPECT_EQ(got.kind(), ErrorKind::Refused) << p.what << ": " << path_of(got);
  }
  std::filesystem::remove_all(fallback);

  // A folder of the right mode that belongs to someone else.
  const uid_t other = me + 1;
  const auto theirs = private_dir("tivli-" + std::to_string(other));
  EXPECT_EQ(check_private_dir(theirs, other).kind(), ErrorKind::Refused);
  EXPECT_FALSE(runtime_dir(theirs.c_str(), tmp, other).ok());
  EXPECT_TRUE(check_private_dir(theirs, me).ok());
}

TEST_F(InstanceTest, LockThenForwardHandsTheArgumentsOver) {
  const auto dir = private_dir("run");
  InstanceLock first(dir, "app", me);
  InstanceLock second(dir, "app", me);
  ASSERT_EQ(first.acquire(), Acquired::Yes);
  ASSERT_EQ(second.acquire(), Acquired::HeldElsewhere);
  EXPECT_EQ(read_text(dir / "app.lock"), std::to_string(getpid()) + "\n");

  std::mutex m;
  std::vector<Launch> got;
  ASSERT_TRUE(first.listen([&](Launch launch) {
    std::lock_guard lock(m);
    got.push_back(std::move(launch));
  }));
  struct stat st {};
  ASSERT_EQ(::lstat(first.socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(second.forward({{"tivli://open?path=/a", "ü\xff"}, {}}).ok());
  // The launcher's activation token travels with the launch, so the window can be raised with it.
  EXPECT_TRUE(second.forward({{"--toggle"}, "gnome-shell/Tivli/1234-0-host_TIME5678"}).ok());
  first.release();
  EXPECT_FALSE(std::filesystem::exists(first.socket_path()));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Launch{{"tivli://open?path=/a", "ü\xef\xbf\xbd"}, ""}));
  EXPECT_EQ(got[1], (Launch{{"--toggle"}, "gnome-shell/Tivli/1234-0-host_TIME5678"}));
}

// What a later launch sends is read without trust in its shape: only a JSON object with an
// "args" array is a launch, and only its strings are arguments.
TEST(LaunchArguments, MalformedLinesAreRefusedAndOddEntriesDropped) {
  using Args = std::vector<std::string>;
  const std::vector<std::pair<std::string, std::optional<Args>>> cases = {
      {R"({"args":["tivli://quick?q=x","--settings"]})", Args{"tivli://quick?q=x", "--settings"}},
      {R"({"args":[]})", Args{}},
      {R"({"args":["a",1,null,{"b":2},["c"],true,"d"]})", Args{"a", "d"}},
      {R"({"args":"tivli://settings"})", std::nullopt},
      {R"({"args":null})", std::nullopt},
      {R"({"argv":["a"]})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("args")", std::nullopt},
      {"42", std::nullopt},
      {"", std::nullopt},
      {R"({"args":["a")", std::nullopt},
      {"{\"args\":[\"\xff\"]}", std::nullopt},
      {std::string(R"({"args":[)") + std::string(100000, '['), std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(launch_arguments(line), want) << line.substr(0, 80);
}

// The activation token is taken only as a short printable id; anything else is no token, and
// never makes the launch itself fail.
TEST(LaunchArguments, ActivationTokenIsReadOnlyWhenPlausible) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"args":[],"activation_token":"8f0c7a1e-3b2d-4c5e-9f6a-0b1c2d3e4f5a"})",
       "8f0c7a1e-3b2d-4c5e-9f6a-0b1c2d3e4f5a"},
      {R"({"args":[],"activation_token":"host-1-2_TIME99"})", "host-1-2_TIME99"},
      {R"({"args":[]})", ""},
      {R"({"args":[],"activation_token":""})", ""},
      {R"({"args":[],"activation_token":42})", ""},
      {R"({"args":[],"activation_token":"a b"})", ""},
      {R"({"args":[],"activation_token":"satır\nsonu"})", ""},
      {R"({"args":[],"activation_token":"ü"})", ""},
      {R"({"args":[],"activation_token":")" + std::string(600, 'x') + "\"}", ""},
  };
  for (const auto& [line, want] : cases) {
    const auto launch = parse_launch(line);
    ASSERT_TRUE(launch.has_value()) << line;
    EXPECT_EQ(launch->activation_token, want) << line.substr(0, 80);
  }
  EXPECT_EQ(parse_launch(launch_line({{"a"}, "t_TIME1"})), (Launch{{"a"}, "t_TIME1"}));
  // The Wayland token wins over the X11 startup id; an implausible one counts as none.
  EXPECT_EQ(activation_token_from("wl-token", "x11-id_TIME1"), "wl-token");
  EXPECT_EQ(activation_token_from(nullptr, "x11-id_TIME1"), "x11-id_TIME1");
  EXPECT_EQ(activation_token_from("", "x11-id_TIME1"), "x11-id_TIME1");
  EXPECT_EQ(activation_token_from("bad token", nullptr), "");
  EXPECT_EQ(activation_token_from(nullptr, nullptr), "");
}

// A lock file that is a link (to a file someone would like truncated) or not our own regular
// file is refused and left as it was.
TEST_F(InstanceTest, LockFileIsNeverFollowedOrTruncated) {
  const auto dir = private_dir("run");
  const auto victim = tmp / "victim";
  std::ofstream(victim) << "önemli veri\n";
  std::filesystem::create_symlink(victim, dir / "app.lock");
  InstanceLock lock(dir, "app", me);
  EXPECT_FALSE(lock.acquire().ok());
  EXPECT_EQ(read_text(victim), "önemli veri\n");

  std::filesystem::remove(dir / "app.lock");
  std::filesystem::create_directory(dir / "app.lock");
  EXPECT_FALSE(InstanceLock(dir, "app", me).acquire().ok());
}

// Each end checks the other's user id: a launch reaches only an instance of the same user, and
// an instance takes launches only from its own user.
TEST_F(InstanceTest, PeersOfAnotherUserAreRefusedOnBothEnds) {
  const uid_t other = me + 1;
  const auto dir = private_dir("run");
  for (const bool server_is_strict : {true, false}) {
    InstanceLock server(dir, "app", server_is_strict ? other : me);
    InstanceLock client(dir, "app", server_is_strict ? me : other);
    ASSERT_EQ(server.acquire(), Acquired::Yes);
    std::mutex m;
    int launches = 0;
    ASSERT_TRUE(server.listen([&](Launch) {
      std::lock_guard lock(m);
      ++launches;
    }));
    const auto handed = client.forward({{"tivli://quick?q=x"}, {}});
    EXPECT_FALSE(handed.ok()) << "server expects uid " << (server_is_strict ? other : me);
    if (!server_is_strict && !handed) {
      EXPECT_EQ(handed.kind(), ErrorKind::Refused) << handed.error();
      EXPECT_NE(handed.error().find("başka bir kullanıcı"), std::string::npos) << handed.error();
    }
    server.release();
    EXPECT_EQ(launches, 0);
  }
}

}  // namespace
}  // namespace tivli::instance
