// The updater against a loopback server: manifest answers, signed archives, the
// installation swap and the restart.
#include "update/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "update/minisign_tool.h"
#include "update/restart.h"
#include "update/test_server.h"

using namespace tivli::update;
using namespace tivli::update::testing;
namespace fs = std::filesystem;

namespace {

// One archive member for make_tar_gz. The mode goes into the archive as given, so an executable
// has to ask for 0755; content has no effect for Dir and Fifo.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo } kind = File;
  std::string name;
  std::string content;  // File: the bytes; Symlink/Hardlink: the target
  int mode = 0644;
};

// Writes the entries in the order given and checks none of them, because the refusal tests need
// archives with names that contain ../, links that point outside, and links that come before the
// ones they depend on.
std::string make_tar_gz(const std::vector<Entry>& entries) {
  // The compressed archive has to fit into this 1 MiB. libarchive counts the bytes it has written
  // in used, and the returned string takes just those.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // The tar header carries the size, so it has to be set before archive_write_header;
        // libarchive takes no more data for the entry than was announced here.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      case Entry::Hardlink:
        // A hard link is a regular entry with a link target and no data of its own, which is why
        // the data write below is for File alone.
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.content.c_str());
        break;
      case Entry::Fifo: archive_entry_set_filetype(en, AE_IFIFO); break;
    }
    archive_write_header(a, en);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing flushes the end of the archive and of the gzip stream into buf and brings used up to
  // date, so the string may be built only after it.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// The application's executable: records how it was started, and whether a
// descriptor of the old process survived the exec.
std::string app_script(const std::string& version) {
  // The shell writes its version and arguments as one line: the "new" script started with --flag
  // leaves "new --flag". $$ is the shell's process id, so /proc/$$/fd lists the descriptors it
  // inherited, and an inherited TIVLI_TEST_FD adds a second line, "leaked".
  return "#!/bin/sh\n"
         "echo \"" +
         version +
         " $*\" > \"$TIVLI_TEST_MARKER\"\n"
         "if [ -n \"$TIVLI_TEST_FD\" ] && [ -e \"/proc/$$/fd/$TIVLI_TEST_FD\" ]; then echo leaked >> "
         "\"$TIVLI_TEST_MARKER\"; fi\n";
}

// A complete application as far as these tests go: the executable and a version file. After an
// installation share/version.txt tells which tree is in place, since SetUp writes "old" there.
std::vector<Entry> app_tree(const std::string& version) {
  return {{Entry::Dir, "./", "", 0755},
          {Entry::Dir, "./bin", "", 0755},
          {Entry::File, "./bin/tivli-desktop", app_script(version), 0755},
          {Entry::Dir, "./share", "", 0755},
          {Entry::File, "./share/version.txt", version, 0644}};
}

// Every path under `dir` with its content (files) or target (links).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Being a map, two snapshots compare equal whatever order the folder was walked in. Permissions
  // and times are not recorded, so a change of mode alone does not show. A folder that does not
  // exist gives an empty map, because the error code ends the loop before its first round.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto rel = it->path().lexically_relative(dir).string();
    // Links have to be asked about first: is_regular_file follows them, so a link to a file would
    // be recorded with the file's content and could not be told from a copy.
    if (it->is_symlink())
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[rel] = read_text(it->path());
    else
      out[rel] = "<dir>";
  }
  return out;
}

// Root ignores permission bits; without these capabilities it obeys them like anyone.
class WithoutDacOverride {
 public:
  // Clears the capabilities from the effective set only. They stay in the permitted set, and that
  // is what allows the destructor to raise them again. The system call acts on the calling thread
  // alone, so the guarded work has to run on the thread that made this object.
  WithoutDacOverride() {
    if (::syscall(SYS_capget, &hdr_, saved_) != 0) return;
    // Version 3 of the interface passes the capability bits as two 32-bit halves. The three
    // cleared here have numbers below 32, so they all lie in element 0 and element 1 is passed on
    // as it was.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    dropped_ = ::syscall(SYS_capset, &hdr_, reduced) == 0;
  }
  ~WithoutDacOverride() {
    if (dropped_) ::syscall(SYS_capset, &hdr_, saved_);
  }

 private:
  // The 0 is the process id field and means the calling thread.
  __user_cap_header_struct hdr_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool dropped_ = false;
};

// Gives each test an installation under opt that is marked as the application's own, an empty tmp
// folder for downloads and a loopback server without routes. config() ties the three together and
// updater() builds from it. offer() and manifest() both point at the same archive address, and
// sign_bytes() makes the signature to go with an archive. Tests take snapshot(opt) before and
// after an attempt to see whether it touched the installation.
class UpdaterTest : public ::testing::Test {
 protected:
  // The key pairs are made once for the whole suite and the tests only read them. Signatures made
  // with theirs are well formed but must be refused, because config() hands out the public key of
  // ours.
  static void SetUpTestSuite() {
    keys_dir = new TempDir;
    ours = new KeyPair(make_key(keys_dir->path, "ours"));
    theirs = new KeyPair(make_key(keys_dir->path, "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
    delete keys_dir;
  }

  void SetUp() override {
    opt = dir.path / "opt";
    install = opt / "tivli-desktop";
    tmp = dir.path / "tmp";
    fs::create_directories(install / "bin");
    fs::create_directories(install / "share");
    fs::create_directories(tmp);
    write_text(install / "bin/tivli-desktop", app_script("old"));
    fs::permissions(install / "bin/tivli-desktop", fs::perms(0755));
    write_text(install / "share/version.txt", "old");
    // Exists in the old tree only. If it is still there after an update, the new files were laid
    // over the old ones instead of replacing the tree.
    write_text(install / "share/old-only.txt", "gone after the update");
    // Without the marker the updater refuses the folder as not its own, and the tests of other
    // refusals would then see the wrong message, so a failure here ends the test.
    ASSERT_TRUE(write_marker(install, kId, "cmake"));
    const char* old_tmp = std::getenv("TMPDIR");
    // Copied before setenv below, after which the pointer from getenv may no longer be valid.
    // had_tmpdir keeps an unset variable apart from an empty one, so that TearDown can restore
    // either.
    saved_tmpdir = old_tmp ? old_tmp : "";
    had_tmpdir = old_tmp != nullptr;
    setenv("TMPDIR", tmp.c_str(), 1);  // the download's private folder lands here
  }
  void TearDown() override {
    if (had_tmpdir)
      setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // TearDown also runs after a failed assertion, when a test may have left these folders at
    // 0555. They have to be writable again before their contents can be removed.
    fs::permissions(opt, fs::perms(0755));
    std::error_code ec;
    if (fs::exists(install, ec)) fs::permissions(install, fs::perms(0755));
  }

  // Target, version and folder are given outright, so the results do not depend on the machine or
  // on where the test binary lies. The server speaks plain http, which is refused unless
  // allow_insecure_http_for_tests is set; the tests of that rule turn it off.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoints = {server.url("/updates/latest.json")};
    c.public_key = ours->pub_b64();
    c.current_version = "0.3.0";
    c.target = "linux-x86_64";
    c.layout.install_dir = install;
    c.identifier = kId;
    c.allow_insecure_http_for_tests = true;
    return c;
  }

  // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  std::unique_ptr<Updater> updater() const {
    auto u = make_updater(config());
    EXPECT_TRUE(u) << u.error();
    return std::move(u).value();
  }

  // Signs `archive` with `key` and returns the signature file's text; the trusted comment
  // is the release script's for the offered version and target unless given.
  std::string sign_bytes(const KeyPair& key, const std::string& archive,
                         const std::string& trusted = "tivli-desktop 0.4.0 linux-x86_64 2026-12-13T08:00:00Z",
                         bool legacy = false) {
    // Each call overwrites the same file. The returned text is what counts, so a test can sign
    // several archives in a row and keep all the signatures.
    fs::path f = keys_dir->path / "archive.tar.gz";
    write_text(f, archive);
    return sign(key, f, legacy, trusted);
  }

  // Builds the offer directly, without a manifest or check(), so that a test can hand any
  // signature to download_and_install. The argument is the plain text of a signature file; the
  // field carries it in base64.
  Update offer(const std::string& signature_text) const {
    Update u;
    u.version = "0.4.0";
    u.url = server.url("/releases/app.tar.gz");
    u.signature = base64(signature_text);
    return u;
  }

  // extra is spliced in straight after the version, so it has to bring its own leading comma, as
  // in ,"notes":"Düzeltmeler". The tests take this text no further than check(), so nothing needs
  // its signature to match an archive.
  std::string manifest(const std::string& version, const std::string& extra = "") const {
    return R"({"version":")" + version + "\"" + extra +
           R"(,"pub_date":"2026-12-13T08:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           server.url("/releases/app.tar.gz") + R"(","signature":"c2ln"}}})";
  }

  // Tells a refusal before the download (0) from one after it (1). The server's record grows over
  // the whole test, so a loop over cases has to call clear_requests() first.
  int archive_requests() const {
    int n = 0;
    for (auto& r : server.requests()) n += r.path == "/releases/app.tar.gz";
    return n;
  }

  // Goes into the marker written by SetUp as well as into the configuration. If the two differed,
  // the installation would count as another application's and be refused.
  static constexpr const char* kId = "dev.tivli.desktop";
  static inline TempDir* keys_dir;
  static inline KeyPair* ours;
  static inline KeyPair* theirs;

  TempDir dir;
  fs::path opt, install, tmp;
  std::string saved_tmpdir;
  bool had_tmpdir = false;
  TestServer server;
};

// One updater goes through all the cases while the route changes under it, so an answer kept from
// an earlier check() would show up as a wrong result. A case with offered false and no error
// stands for "up to date", which is a success without a value.
TEST_F(UpdaterTest, CheckAnswersFromTheManifest) {
  struct Case {
    const char* name;
    TestServer::Response response;
    bool offered;
    std::optional<std::string> notes;
    const char* error;  // substring, or nullptr
  } cases[] = {
      {"204", {204, "", {}}, false, std::nullopt, nullptr},
      {"same version", {200, manifest("0.3.0"), {}}, false, std::nullopt, nullptr},
      {"older version", {200, manifest("0.2.7"), {}}, false, std::nullopt, nullptr},
      {"newer with notes", {200, manifest("0.4.0", R"(,"notes":"Düzeltmeler")"), {}}, true, "Düzeltmeler", nullptr},
      {"newer with blank notes", {200, manifest("0.4.0", R"(,"notes":"   ")"), {}}, true, "   ", nullptr},
      {"newer without notes", {200, manifest("0.4.0"), {}}, true, std::nullopt, nullptr},
      {"500", {500, "oops", {}}, false, std::nullopt, "500 durumuyla"},
      {"404", {404, "", {}}, false, std::nullopt, "404 durumuyla"},
      {"invalid JSON", {200, "{\"version\":", {}}, false, std::nullopt, "geçerli JSON değil"},
      {"no entry for the target",
       {200, R"({"version":"0.4.0","platforms":{"darwin-aarch64":{"url":"https://x","signature":"s"}}})", {}},
       false,
       std::nullopt,
       "(linux-x86_64) kayıt yok"},
      {"redirect to plain http",
       {302, "", {{"Location", server.url("/updates/elsewhere.json")}}},
       false,
       std::nullopt,
       "https"},
  };
  auto u = updater();
  for (auto& c : cases) {
    server.route("/updates/latest.json", c.response);
    // The redirect case points here, and this answer would offer 0.4.0. Following the redirect
    // would therefore turn the expected error into an offer, and the last loop of the test would
    // also find the request.
    server.route("/updates/elsewhere.json", {200, manifest("0.4.0"), {}});
    auto r = u->check();
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    ASSERT_EQ(r->has_value(), c.offered) << c.name;
    if (c.offered) {
      EXPECT_EQ((*r)->version, "0.4.0") << c.name;
      EXPECT_EQ((*r)->notes, c.notes) << c.name;
      EXPECT_EQ((*r)->pub_date, "2026-12-13T08:00:00Z") << c.name;
    }
  }
  // A copy of the record, so the [] lookups below, which insert an empty text for a missing
  // header, leave the server's own list alone.
  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].headers["accept"], "application/json");
  EXPECT_EQ(reqs[0].headers["user-agent"], "tivli-desktop/0.3.0");
  for (auto& r : reqs) EXPECT_NE(r.path, "/updates/elsewhere.json") << "followed a redirect to http";
}

// unused_port() returns a port that was bound and closed again, so the connection is refused at
// once and the test does not sit out a timeout.
TEST_F(UpdaterTest, UnreachableEndpointFailsAndTheNextOneIsTried) {
  auto c = config();
  c.endpoints = {"http://127.0.0.1:" + std::to_string(unused_port()) + "/updates/latest.json"};
  auto u = make_updater(c);
  ASSERT_TRUE(u) << u.error();
  auto r = (*u)->check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("ulaşılamadı"), std::string::npos) << r.error();

  server.route("/updates/latest.json", {200, manifest("0.4.0"), {}});
  // The dead address stays first in the list and the live server comes second, so an offer can
  // only come from having moved on after the failure.
  c.endpoints.push_back(server.url("/updates/latest.json"));
  auto u2 = make_updater(c);
  ASSERT_TRUE(u2);
  auto r2 = (*u2)->check();
  ASSERT_TRUE(r2) << r2.error();
  EXPECT_TRUE(r2->has_value());
}

// Each case spoils one field of a configuration that otherwise works, which ties the message to
// that field. The message has to hold both the general sentence and the particular cause.
TEST_F(UpdaterTest, UnusableConfigurationIsRefused) {
  struct Case {
    const char* name;
    void (*change)(UpdaterConfig&);
    const char* expected;
  } cases[] = {
      {"no endpoint", [](UpdaterConfig& c) { c.endpoints.clear(); }, "güncelleme adresi yok"},
      {"plain http outside tests", [](UpdaterConfig& c) { c.allow_insecure_http_for_tests = false; }, "https değil"},
      {"unreadable key", [](UpdaterConfig& c) { c.public_key = "bm90IGEga2V5"; }, "genel anahtar"},
      {"empty key", [](UpdaterConfig& c) { c.public_key = ""; }, "genel anahtar"},
      {"bad running version", [](UpdaterConfig& c) { c.current_version = "0.3"; }, "geçersiz sürüm"},
  };
  for (auto& c : cases) {
    // Built anew for each case, so that the damage done by one does not carry over to the next.
    auto cfg = config();
    c.change(cfg);
    auto u = make_updater(cfg);
    ASSERT_FALSE(u) << c.name;
    EXPECT_NE(u.error().find("güncelleme yapılandırması kullanılamıyor"), std::string::npos) << c.name;
    EXPECT_NE(u.error().find(c.expected), std::string::npos) << c.name << ": " << u.error();
  }
}

// The endpoint is https, so make_updater accepts it, and check() is not called, so nobody contacts
// it. What is left to refuse is the plain http address inside the offer. The signature is good and
// the request count is 0, which shows that the address is judged before anything is downloaded.
TEST_F(UpdaterTest, ArchiveAddressMustBeHttpsOutsideTests) {
  auto cfg = config();
  cfg.endpoints = {"https://127.0.0.1:1/updates/latest.json"};
  cfg.allow_insecure_http_for_tests = false;
  auto u = make_updater(cfg);
  ASSERT_TRUE(u) << u.error();
  std::string archive = make_tar_gz(app_tree("new"));
  auto s = (*u)->download_and_install(offer(sign_bytes(*ours, archive)));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("https değil"), std::string::npos) << s.error();
  EXPECT_EQ(archive_requests(), 0);
}

// Every case offers 0.4.0 and has to fail without a trace. The downloads field separates two
// stages: what the signature text alone reveals (key id, trusted comment, version, target, old
// format) is refused with no request sent, while what takes the archive's bytes to find out costs
// exactly one request.
TEST_F(UpdaterTest, RefusesTamperedOrForeignArchivesLeavingEverythingAsItWas) {
  const std::string good = make_tar_gz(app_tree("new"));
  const std::string good_sig = sign_bytes(*ours, good);
  std::string flipped = good;
  // Flips a single bit and keeps the length. The expected message speaks of the signature and not
  // of a damaged archive, so the signature has to be checked before the archive is unpacked.
  flipped[flipped.size() / 2] ^= 0x01;
  auto lines = [](const std::string& t) {
    std::vector<std::string> v;
    std::stringstream ss(t);
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    return v;
  };
  auto tc = lines(good_sig);
  // A minisign file has four lines: a comment, the signature, the trusted comment, and a second
  // signature that covers the first one and the trusted comment. Changing the third line leaves
  // the archive's own signature valid, so only the check of the fourth line can notice it.
  std::string altered_comment = tc[0] + "\n" + tc[1] + "\n" + tc[2] + " altered\n" + tc[3] + "\n";
  // Our signature with another key id written in.
  auto sl = lines(good_sig);
  // Room for more than the 74 bytes the line decodes to: 2 for the algorithm, 8 for the key id and
  // 64 for the signature. raw_len receives the real length and the resize cuts off the rest.
  std::string raw(80, '\0');
  size_t raw_len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sl[1].data(), sl[1].size(), nullptr,
                    &raw_len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  raw.resize(raw_len);
  // Bytes 2 to 9 are the key id. The signature bytes after it stay as they were, so the message
  // about another key has to come from comparing ids.
  raw.replace(2, 8, "ABCDEFGH");
  std::string other_id = sl[0] + "\n" + base64(raw) + "\n" + sl[2] + "\n" + sl[3] + "\n";

  // Appends the extra entries to a complete tree. The executable is there in each of these
  // archives, so a refusal is due to the added entry and not to something missing.
  auto with = [&](std::vector<Entry> extra) {
    auto t = app_tree("new");
    t.insert(t.end(), extra.begin(), extra.end());
    return make_tar_gz(t);
  };
  // An absolute path into opt, where the checks at the end of the loop would find the file if the
  // entry were written as named.
  const std::string outside = (opt / "evil").string();
  // share/.. is the root of the tree and the second .. leaves it, so the file would land beside
  // the installation. Looking only at how the name begins would miss this.
  const std::string dotdot = with({{Entry::File, "share/../../evil", "x"}});
  const std::string absolute = with({{Entry::File, outside, "x"}});
  // A symbolic link counts from its own folder: from share/ the first .. reaches the root of the
  // tree and the second leaves it.
  const std::string symlink_out = with({{Entry::Symlink, "share/link", "../../evil"}});
  const std::string symlink_abs = with({{Entry::Symlink, "share/link", "/etc/passwd"}});
  // A hard link's target counts from the root of the archive, not from the entry's folder, so here
  // a single .. is enough to leave the tree.
  const std::string hardlink_out = with({{Entry::Hardlink, "share/hard", "../evil"}});
  const std::string fifo = with({{Entry::Fifo, "share/pipe", ""}});
  // Each link's text stays inside; followed one after the other they lead to the parent folder,
  // and the marker's temporary name leads through them.
  const std::string chain = with({{Entry::Symlink, "p", "."},
                                  {Entry::Symlink, "q", "p/.."},
                                  {Entry::Symlink, "share/tivli-desktop/installation.tmp", "../../q/evil"}});
  // The same, with the link that makes the climb coming after the one that uses it.
  const std::string chain_late = with({{Entry::Dir, "d", ""},
                                       {Entry::Dir, "e", ""},
                                       {Entry::Symlink, "q", "d/p/.."},
                                       {Entry::Symlink, "d/p", "../e"},
                                       {Entry::Symlink, "share/out", "../q/evil"}});
  // The installer writes the marker itself, so an archive may not bring a file to that place.
  const std::string marker_file = with({{Entry::File, "share/tivli-desktop/installation", "id x\nkind cmake\n"}});
  // ../bin stays inside the tree, so the link would pass the check of its target. It is refused
  // for where it stands: the marker would be written through it into bin.
  const std::string marker_dir_link = with({{Entry::Symlink, "share/tivli-desktop", "../bin"}});
  std::vector<Entry> no_exe = {{Entry::Dir, "share", ""}, {Entry::File, "share/version.txt", "new"}};
  const std::string without_exe = make_tar_gz(no_exe);
  // Signed like the others, so it passes the signature check and fails only when it is opened as
  // an archive.
  const std::string not_gzip = "this is not an archive at all";

  struct Case {
    const char* name;
    std::string archive;
    std::string signature;
    const char* expected;
    bool downloads;
    int status = 200;
  } cases[] = {
      {"signed by another key", good, sign_bytes(*theirs, good), "başka bir anahtarla", false},
      {"key id mismatch", good, other_id, "başka bir anahtarla", false},
      {"one byte flipped", flipped, good_sig, "dosya imzayla eşleşmiyor", true},
      {"trusted comment altered", good, altered_comment, "güvenilir yorum", false},
      // The signed comment binds version and target: no rollback, no other target's archive.
      {"signed as an older version", good, sign_bytes(*ours, good, "tivli-desktop 0.3.9 linux-x86_64 2026-01-01"),
       "imzalı sürüm bildirimdekinden farklı: imza 0.3.9 sürümü için, bildirim 0.4.0 sunuyor", false},
      {"signed for another target", good, sign_bytes(*ours, good, "tivli-desktop 0.4.0 linux-aarch64 2026-01-01"),
       "imzalı platform bildirimdekinden farklı: imza linux-aarch64 için, bu kurulum linux-x86_64", false},
      {"comment without version and target", good, sign_bytes(*ours, good, "timestamp:1700000000"),
       "sürümünü ve platformunu bildirmiyor", false},
      {"legacy signature", good, sign_bytes(*ours, good, "tivli-desktop 0.4.0 linux-x86_64 x", true), "eski biçimde",
       false},
      {"entry with ../", dotdot, sign_bytes(*ours, dotdot), "dışına çıkan kayıt", true},
      {"absolute entry", absolute, sign_bytes(*ours, absolute), "dışına çıkan kayıt", true},
      {"symlink leaving the folder", symlink_out, sign_bytes(*ours, symlink_out), "dışına çıkan bağlantı", true},
      {"absolute symlink", symlink_abs, sign_bytes(*ours, symlink_abs), "dışına çıkan bağlantı", true},
      {"hard link leaving the folder", hardlink_out, sign_bytes(*ours, hardlink_out), "dışına çıkan bağlantı", true},
      {"fifo entry", fifo, sign_bytes(*ours, fifo), "desteklenmeyen kayıt türü", true},
      {"chain of links to the parent", chain, sign_bytes(*ours, chain), "dışına çıkan bağlantı", true},
      {"chain completed later", chain_late, sign_bytes(*ours, chain_late), "dışına çıkan bağlantı", true},
      {"the marker in the archive", marker_file, sign_bytes(*ours, marker_file), "kurulum işaretinin yerinde", true},
      {"the marker's folder a link", marker_dir_link, sign_bytes(*ours, marker_dir_link), "kurulum işaretinin yerinde",
       true},
      {"no executable", without_exe, sign_bytes(*ours, without_exe), "uygulama dosyası yok", true},
      {"not an archive", not_gzip, sign_bytes(*ours, not_gzip), "güncelleme arşivi", true},
      {"archive missing", good, good_sig, "404", true, 404},
      {"unreadable signature", good, "garbage", "imza okunamadı", false},
  };
  // Taken once for all cases. As no refusal may change anything, each case has to find this same
  // state, and a leftover from one case would also fail the following ones.
  const auto before = snapshot(opt);
  auto u = updater();
  for (auto& c : cases) {
    // Without this the count below would include the downloads of earlier cases.
    server.clear_requests();
    server.route("/releases/app.tar.gz", {c.status, c.archive, {}});
    auto s = u->download_and_install(offer(c.signature));
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << c.name << ": " << s.error();
    EXPECT_EQ(archive_requests(), c.downloads ? 1 : 0) << c.name;
    EXPECT_EQ(snapshot(opt), before) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name << ": the private download folder was left behind";
    // This folder lies above opt, outside what the snapshot covers, so an entry that climbed that
    // far has to be looked for by name.
    EXPECT_FALSE(fs::exists(dir.path / "evil")) << c.name;
    EXPECT_FALSE(fs::exists(opt / "evil")) << c.name;
  }
}

// The archive and its signature are good, so the permissions are the only reason to refuse. Each
// case takes write access from one of the two folders and expects the message to name that one.
TEST_F(UpdaterTest, RefusesAnInstallationThatCannotBeWritten) {
  const std::string good = make_tar_gz(app_tree("new"));
  server.route("/releases/app.tar.gz", {200, good, {}});
  const std::string sig = sign_bytes(*ours, good);
  struct Case {
    const char* name;
    fs::perms opt_mode, install_mode;
    const char* expected;
  } cases[] = {
      {"parent folder read-only", fs::perms(0555), fs::perms(0755), "üst klasörü yazılabilir değil"},
      {"installation folder read-only", fs::perms(0755), fs::perms(0555), "kurulum klasörü yazılabilir değil"},
  };
  auto u = updater();
  for (auto& c : cases) {
    fs::permissions(install, c.install_mode);
    fs::permissions(opt, c.opt_mode);
    const auto before = snapshot(opt);
    Result<void> s;
    {
      // Kept to the update alone, so the full capabilities are back before the modes are restored
      // and the results examined. Run as root without this guard, the test would write into
      // folders with mode 0555 and no refusal would come.
      WithoutDacOverride as_ordinary_user;
      s = u->download_and_install(offer(sig));
    }
    fs::permissions(opt, fs::perms(0755));
    fs::permissions(install, fs::perms(0755));
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << c.name << ": " << s.error();
    EXPECT_EQ(snapshot(opt), before) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
  }

  // A missing folder is not a configuration error: make_updater succeeds and the installation
  // attempt is what reports it.
  auto cfg = config();
  cfg.layout.install_dir = opt / "missing";
  auto missing = make_updater(cfg);
  ASSERT_TRUE(missing);
  auto s = (*missing)->download_and_install(offer(sig));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("kurulum klasörü bulunamadı"), std::string::npos) << s.error();
}

// The path a release takes: the release script's archive and manifest, served,
// checked, installed, and the new executable started in place of the old one.
TEST_F(UpdaterTest, ReleaseScriptArchiveInstallsAndRestarts) {
  fs::path stage = dir.path / "stage";
  fs::path out = dir.path / "out";
  fs::create_directories(stage / "bin");
  fs::create_directories(stage / "share/doc");
  write_text(stage / "bin/tivli-desktop", app_script("new"));
  fs::permissions(stage / "bin/tivli-desktop", fs::perms(0755));
  write_text(stage / "share/version.txt", "new");
  write_text(stage / "share/doc/README", "docs");
  // From share/doc the link climbs to share and stays inside the tree. Such links are allowed and
  // have to arrive as links, which the snapshot shows further down as "-> ../version.txt".
  fs::create_symlink("../version.txt", stage / "share/doc/version");

  // The script signs with the secret key whose public half config() gives to the updater.
  // sign_bytes() is not involved, so the script's signature, trusted comment and manifest have to
  // suit the installer on their own.
  std::string cmd = std::string("bash ") + quote(TIVLI_RELEASE_SCRIPT) + " --app-dir " + quote(stage) +
                    " --version 0.4.0 --notes 'Düzeltmeler' --target linux-x86_64 --base-url " +
                    server.url("/releases/") + " --secret-key " + quote(ours->sec) + " --public-key " +
                    quote(ours->pub) + " --out " + quote(out) + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string name = "tivli-desktop-0.4.0-linux-x86_64.tar.gz";
  // Both files are served just as the script wrote them. The archive's route is built from the
  // file name, so it answers only if the script put the same name after --base-url in the
  // manifest.
  server.route("/updates/latest.json", {200, read_text(out / "latest.json"), {}});
  server.route("/releases/" + name, {200, read_text(out / name), {}});

  auto u = updater();
  auto r = u->check();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.4.0");
  EXPECT_EQ((*r)->notes, "Düzeltmeler");
  EXPECT_EQ((*r)->url, server.url("/releases/" + name));

  auto s = u->download_and_install(**r);
  ASSERT_TRUE(s) << s.error();
  for (auto& req : server.requests())
    if (req.path == "/releases/" + name) {
      EXPECT_EQ(req.headers["accept"], "application/octet-stream");
      EXPECT_EQ(req.headers["user-agent"], "tivli-desktop/0.3.0");
    }
  // Looking up a path that is not in the map gives an empty text, so a missing file fails its
  // comparison and the test goes on.
  auto after = snapshot(opt);
  EXPECT_EQ(after["tivli-desktop/share/version.txt"], "new");
  EXPECT_EQ(after["tivli-desktop/share/doc/version"], "-> ../version.txt");
  EXPECT_FALSE(after.count("tivli-desktop/share/old-only.txt"));
  // The new tree is marked as ours again, listing what the archive brought.
  EXPECT_EQ(inspect_installation(install, kId).kind, Installation::SelfUpdating)
      << inspect_installation(install, kId).text;
  // The newlines at both ends make this match a whole line of the marker and not a piece of a
  // longer path.
  EXPECT_NE(after["tivli-desktop/share/tivli-desktop/installation"].find("\nfile share/doc/README\n"),
            std::string::npos)
      << after["tivli-desktop/share/tivli-desktop/installation"];
  // With position 0, rfind can match only at the very start: it returns 0 for a path that begins
  // with this text and npos for any other.
  for (auto& [path, _] : after)
    EXPECT_EQ(path.rfind("tivli-desktop", 0), 0u) << "left beside the installation: " << path;
  EXPECT_TRUE(fs::is_empty(tmp));
  // The folder now in place came with the update. Had it kept a private mode such as 0700, other
  // users could no longer start the application.
  EXPECT_EQ(fs::status(install).permissions() & fs::perms::all, fs::perms(0755));

  // Restart: a child stands in for the running application.
  fs::path marker = dir.path / "marker";
  // A successful restart() replaces the calling process, so it has to run in a child while the
  // parent stays to look at the result.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open("/dev/null", O_RDONLY);  // no close-on-exec, like a lock file of the old process
    setenv("TIVLI_TEST_MARKER", marker.c_str(), 1);
    setenv("TIVLI_TEST_FD", std::to_string(fd).c_str(), 1);
    restart(install / "bin/tivli-desktop", {"tivli-desktop", "tivli://quick?q=X&send=1", "--flag", "a b"});
    // Reached only if the exec failed. 99 cannot be mistaken for the script's 0, and _exit keeps
    // the child from running the test program's own exit handlers.
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Comparing the whole text also covers the descriptor: had it stayed open across the exec, a
  // second line "leaked" would follow.
  EXPECT_EQ(read_text(marker), "new --flag a b\n");
}

// A nonzero exit is not enough; there must be no latest.json either. Publishing one would offer
// every installation an update that it then refuses.
TEST_F(UpdaterTest, ReleaseScriptRefusesWhatTheInstallerWouldRefuse) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& stage);
  } cases[] = {
      {"absolute link", [](const fs::path& st) { fs::create_symlink("/etc/passwd", st / "share/passwd"); }},
      {"link leaving the folder", [](const fs::path& st) { fs::create_symlink("../../outside", st / "share/out"); }},
      {"no executable", [](const fs::path& st) { fs::remove(st / "bin/tivli-desktop"); }},
  };
  for (auto& c : cases) {
    fs::path stage = dir.path / "stage", out = dir.path / "out";
    // The folder names are the same for every case. Without the removal, a link from the case
    // before or a manifest already lying there could decide the result.
    fs::remove_all(stage);
    fs::remove_all(out);
    fs::create_directories(stage / "bin");
    fs::create_directories(stage / "share");
    write_text(stage / "bin/tivli-desktop", app_script("new"));
    fs::permissions(stage / "bin/tivli-desktop", fs::perms(0755));
    // Runs after the tree is complete, so the one change it makes is the only reason for the
    // script to fail.
    c.prepare(stage);
    std::string cmd = std::string("bash ") + quote(TIVLI_RELEASE_SCRIPT) + " --app-dir " + quote(stage) +
                      " --version 0.4.0 --base-url https://u/ --secret-key " + quote(ours->sec) + " --out " +
                      quote(out) + " >/dev/null 2>&1";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.name;
    EXPECT_FALSE(fs::exists(out / "latest.json")) << c.name;
  }
}

// restart() comes back only when the exec has failed, with the error as its text. That is why it
// can be called here without a child process.
TEST(Restart, ReportsAnExecutableThatCannotRun) {
  auto text = restart("/nonexistent/bin/tivli-desktop", {"tivli-desktop"});
  EXPECT_NE(text.find("yeniden başlatılamadı"), std::string::npos) << text;
}

// Limits shortened from 30 s to 1 s so the test stays short; the code path is the same.
TEST_F(UpdaterTest, StalledTransfersAreAbandoned) {
  // The headers go out at once and the 4000 bytes only after 2.5 s. The pause is longer than both
  // 1 s limits below, so each request has to be given up during it.
  server.route("/slow", {200, std::string(4000, 'x'), {}, 2500});
  HttpOptions o;
  o.user_agent = user_agent("0.3.0");
  o.allow_insecure_http_for_tests = true;
  o.stall_timeout_s = 1;
  o.manifest_timeout_s = 1;
  auto d = download_file(server.url("/slow"), tmp / "archive", o);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("indirilmesi durdu"), std::string::npos) << d.error();
  // The server takes one connection at a time and may still be asleep in the first one. This
  // request then waits in the queue, and its limit runs out in either case.
  auto m = fetch_manifest(server.url("/slow"), o);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("zamanında yanıt vermedi"), std::string::npos) << m.error();
}

// A connection that is never made (a TLS handshake nobody answers) is given up at the connect
// limit, not at the request's own 30 s limits.
TEST_F(UpdaterTest, ConnectionsAreGivenUpAtTheConnectLimit) {
  // Accepts the TCP connection and then stays silent. Only the connect limit is shortened, the
  // others keep their defaults, so an early end shows which limit was at work.
  SilentListener silent;
  // https matters here: with plain http the connection would count as made once TCP is up, and the
  // connect limit would no longer apply.
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/updates/latest.json";
  HttpOptions o;
  o.user_agent = user_agent("0.3.0");
  o.connect_timeout_s = 1;
  // 10 s lies between the 1 s connect limit and the 30 s request limits: wide enough for a slow
  // machine, yet too short for the wrong limit to pass unnoticed.
  const auto within = [](auto&& request) {
    const auto t0 = std::chrono::steady_clock::now();
    request();
    return std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10);
  };
  // Starts as a success, so the assertion below can hold only if the request stored its own error.
  Result<ManifestResponse> m = ManifestResponse{};
  EXPECT_TRUE(within([&] { m = fetch_manifest(url, o); }));
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().find("zamanında yanıt vermedi"), std::string::npos) << m.error();
  Result<void> d;
  EXPECT_TRUE(within([&] { d = download_file(url, tmp / "archive", o); }));
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("indirilmesi durdu"), std::string::npos) << d.error();
}

// Quitting ends a request the server never answers, the ones still to come, and does not wait for
// their 30 s limits. In a child process: the abort is for the whole process. A fresh one (started
// again, not only forked): the HTTP library's threads from earlier tests do not survive a fork.
TEST_F(UpdaterTest, QuitEndsRequestsInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  server.route("/hangs", {200, "{}", {}, 3000});  // far below its 30 s limit, far above the quit
  // The child started for the death test runs this function from its beginning, so it has a server
  // and a port of its own, and this address is the child's.
  const std::string url = server.url("/hangs");
  // The child exits with 0 only if the request ended within 300 ms of the abort, its error speaks
  // of the application closing, and a later download is refused too. The 300 ms sleep first gives
  // the request time to reach the server. The join comes before got is read, as the other thread
  // writes it. _Exit skips the destructors, and with them the wait for the server's 3 s pause.
  EXPECT_EXIT(
      {
        HttpOptions o;
        o.user_agent = user_agent("0.3.0");
        o.allow_insecure_http_for_tests = true;
        Result<ManifestResponse> got = ManifestResponse{};
        std::thread asking([&] { got = fetch_manifest(url, o); });
        ::usleep(300 * 1000);
        const auto t0 = std::chrono::steady_clock::now();
        abort_transfers();
        asking.join();
        // At once, not at the next progress report (about a second apart while nothing moves).
        const bool soon = std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300);
        const bool ended = soon && !got && got.error().find("kapanırken durduruldu") != std::string::npos;
        const bool later_refused = !download_file(url, tmp / "later", o);
        std::_Exit(ended && later_refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The test runs from a build tree, which is no installation to replace.
TEST(Layout, BuildTreeIsNoInstallation) {
  // The layout is derived from where the running executable lies. Being refused here is what keeps
  // an update started from a build tree from replacing that tree.
  auto l = layout_of_running_executable();
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().find("kurulu bir klasörden çalışmıyor"), std::string::npos) << l.error();
}

// An updater without a layout is still good for check(), which needs no folder. layout_problem
// holds the reason, and download_and_install has to give it back word for word before it asks for
// the archive.
TEST_F(UpdaterTest, UnknownInstallationChecksButDoesNotInstall) {
  auto cfg = config();
  cfg.layout = {};
  cfg.layout_problem = "kurulum yok";
  server.route("/updates/latest.json", {200, manifest("0.4.0"), {}});
  auto u = make_updater(cfg);
  ASSERT_TRUE(u) << u.error();
  auto r = (*u)->check();
  ASSERT_TRUE(r && r->has_value());
  std::string archive = make_tar_gz(app_tree("new"));
  auto s = (*u)->download_and_install(offer(sign_bytes(*ours, archive)));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "kurulum yok");
  EXPECT_EQ(archive_requests(), 0);
}

// A per-user install into ~/.local (or one into /usr/local) shares its prefix with everything
// else there. Such a folder, and any folder the installation did not mark as its own, is never
// swapped: the update is refused before downloading, and nothing in it changes.
TEST_F(UpdaterTest, RefusesFoldersThatAreNotItsOwnBeforeDownloading) {
  fs::path home = dir.path / "home";
  fs::path local = home / ".local";
  // The same good archive and signature serve every case, so only the state of the folder can
  // decide the outcome.
  const std::string good = make_tar_gz(app_tree("new"));
  server.route("/releases/app.tar.gz", {200, good, {}});
  const std::string sig = sign_bytes(*ours, good);
  // What `cmake --install --prefix ~/.local` puts there, and the marker it writes.
  const std::string cmake_marker =
      "id dev.tivli.desktop\nkind cmake\nfile bin/tivli-desktop\nfile share/applications/tivli-desktop.desktop\n";
  auto install_ours = [&](const std::string& marker) {
    fs::create_directories(local / "bin");
    fs::create_directories(local / "share/applications");
    fs::create_directories(local / "share/tivli-desktop");
    write_text(local / "bin/tivli-desktop", app_script("old"));
    fs::permissions(local / "bin/tivli-desktop", fs::perms(0755));
    write_text(local / "share/applications/tivli-desktop.desktop", "[Desktop Entry]\n");
    // An empty text means no marker at all, for the case that lacks one and for the case that puts
    // a link in its place.
    if (!marker.empty()) write_text(local / kMarkerPath, marker);
  };
  // Puts files that the marker does not list both into folders the application also uses (bin,
  // share/applications) and into one that is wholly foreign (share/fonts).
  auto foreign_files = [&] {
    fs::create_directories(local / "share/fonts");
    write_text(local / "bin/other-tool", "#!/bin/sh\n");
    write_text(local / "share/fonts/mine.ttf", "font");
    write_text(local / "share/applications/other.desktop", "[Desktop Entry]\n");
  };
  // prepare is a std::function because these lambdas capture the helpers above; a plain function
  // pointer takes only lambdas without captures.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Installation::Kind kind;
    const char* expected;
  } cases[] = {
      {"shared prefix with foreign files",
       [&] {
         install_ours(cmake_marker);
         foreign_files();
       },
       Installation::Refused, "uygulamanın kurmadığı dosyalar var"},
      {"a foreign file beside ours in one folder",
       [&] {
         install_ours(cmake_marker);
         // The smallest form of sharing: a single unlisted file next to a listed one. Looking for
         // foreign folders alone would miss it, and the message has to name the file.
         write_text(local / "share/applications/other.desktop", "x");
       },
       Installation::Refused, "\"share/applications/other.desktop\""},
      {"no marker", [&] { install_ours(""); }, Installation::Refused, "işaretlenmemiş"},
      {"marker is a link",
       [&] {
         install_ours("");
         // The link leads to a text that would be accepted as a plain file in the marker's place,
         // so the refusal is due to its being a link.
         write_text(home / "elsewhere", cmake_marker);
         fs::create_symlink(home / "elsewhere", local / kMarkerPath);
       },
       Installation::Refused, "işaretlenmemiş"},
      {"marker of another application",
       [&] { install_ours("id org.example.other\nkind cmake\nfile bin/tivli-desktop\n"); }, Installation::Refused,
       "başka bir uygulamaya ait"},
      {"package-managed", [&] { install_ours("id dev.tivli.desktop\nkind deb\nfile bin/tivli-desktop\n"); },
       Installation::PackageManaged, "paket yöneticisiyle güncellenir"},
  };
  for (auto& c : cases) {
    fs::remove_all(home);
    c.prepare();
    auto cfg = config();
    cfg.layout.install_dir = local;
    auto u = make_updater(cfg);
    // These folders are no configuration error either. installation() gives the verdict without
    // changing anything, and download_and_install has to refuse for the same reason.
    ASSERT_TRUE(u) << u.error();
    auto inst = (*u)->installation();
    EXPECT_EQ(inst.kind, c.kind) << c.name << ": " << inst.text;
    EXPECT_NE(inst.text.find(c.expected), std::string::npos) << c.name << ": " << inst.text;

    // Covers home and not just the prefix inside it, so anything left beside .local would show as
    // well.
    const auto before = snapshot(home);
    server.clear_requests();
    auto s = (*u)->download_and_install(offer(sig));
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.error().find(c.expected), std::string::npos) << c.name << ": " << s.error();
    EXPECT_EQ(archive_requests(), 0) << c.name;
    EXPECT_EQ(snapshot(home), before) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
    // The lower level refuses the same folder, archive in hand.
    fs::path archive = dir.path / "verified.tar.gz";
    write_text(archive, good);
    auto direct = install_archive(archive, cfg.layout, kId);
    ASSERT_FALSE(direct) << c.name;
    EXPECT_EQ(snapshot(home), before) << c.name;
  }

  // The same prefix holding nothing but what the installation put there is ours to replace.
  fs::remove_all(home);
  // Two files, both listed, and the marker. The marker does not list itself, and must not count as
  // a foreign file for that.
  install_ours(cmake_marker);
  auto cfg = config();
  cfg.layout.install_dir = local;
  auto u = make_updater(cfg);
  ASSERT_TRUE(u);
  ASSERT_EQ((*u)->installation().kind, Installation::SelfUpdating) << (*u)->installation().text;
  auto s = (*u)->download_and_install(offer(sig));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read_text(local / "share/version.txt"), "new");
}

// Without a Content-Length only the count of written bytes stops an archive that is too big.
TEST_F(UpdaterTest, ArchiveSizeIsLimitedWithOrWithoutALength) {
  HttpOptions o;
  o.user_agent = user_agent("0.3.0");
  o.allow_insecure_http_for_tests = true;
  o.max_archive_bytes = 1000;
  // The limit itself is allowed: 1000 bytes pass and 1001 do not. The two large cases differ only
  // in whether the server announces the size.
  struct Case {
    const char* name;
    std::size_t size;
    bool send_length;
    bool ok;
  } cases[] = {
      {"too big, no length", 300000, false, false},
      {"too big, with length", 300000, true, false},
      {"at the limit, no length", 1000, false, true},
      {"one byte over, no length", 1001, false, false},
  };
  for (auto& c : cases) {
    TestServer::Response r{200, std::string(c.size, 'x'), {}};
    r.send_length = c.send_length;
    server.route("/archive", r);
    fs::path dest = tmp / "archive";
    // Removed so that the size measured below is this case's and not that of a file from the case
    // before.
    fs::remove(dest);
    auto d = download_file(server.url("/archive"), dest, o);
    EXPECT_EQ(d.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(d.error().find("çok büyük"), std::string::npos) << c.name << ": " << d.error();
    }
    // Holds for the refused downloads too: whatever goes over the limit must not reach the disk,
    // or an endless answer could fill it before it was refused.
    EXPECT_LE(fs::file_size(dest), 1000u) << c.name;
  }
}

// The marker that `cmake --install` writes: a prefix of its own is the application's to
// replace; a shared prefix is not; an install into DESTDIR (a package being built) belongs
// to the package manager.
TEST_F(UpdaterTest, CmakeInstallMarksWhatItInstalled) {
  // Needs the built application and not just the tests, so a build folder without it leads to a
  // skip instead of a failure.
  const fs::path build = TIVLI_BUILD_DIR;
  if (!fs::exists(build / "cmake_install.cmake") || !fs::exists(build / "tivli-desktop"))
    GTEST_SKIP() << "the application is not built in " << build;
  // HOME leads to a folder inside the test's own, so install steps that go by it cannot reach the
  // home of whoever runs the tests. DESTDIR is put in front of the command only when one is given.
  // The result is the raw status from system(), where 0 means success.
  auto cmake_install = [&](const fs::path& prefix, const std::string& destdir = "") {
    std::string cmd = (destdir.empty() ? "" : "DESTDIR=" + quote(destdir) + " ") +
                      "HOME=" + quote(dir.path / "nohome") + " cmake --install " + quote(build) + " --prefix " +
                      quote(prefix) + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  fs::path own = dir.path / "own/tivli-desktop";
  ASSERT_EQ(cmake_install(own), 0);
  EXPECT_EQ(inspect_installation(own, kId).kind, Installation::SelfUpdating) << inspect_installation(own, kId).text;
  ASSERT_EQ(cmake_install(own), 0);  // installed again over itself: still its own
  EXPECT_EQ(inspect_installation(own, kId).kind, Installation::SelfUpdating) << inspect_installation(own, kId).text;

  fs::path local = dir.path / "home/.local";
  fs::create_directories(local / "bin");
  // In place before the installation, in the same folder as the installed executable. The marker
  // must not claim it, and the verdict has to name it.
  write_text(local / "bin/other-tool", "#!/bin/sh\n");
  ASSERT_EQ(cmake_install(local), 0);
  auto shared = inspect_installation(local, kId);
  EXPECT_EQ(shared.kind, Installation::Refused);
  EXPECT_NE(shared.text.find("\"bin/other-tool\""), std::string::npos) << shared.text;

  // With DESTDIR the files land in staged/opt/tivli-desktop while the prefix remains
  // /opt/tivli-desktop, so the inspection looks below staged. Nothing foreign lies there; being
  // staged is what makes it PackageManaged where the first install was SelfUpdating.
  fs::path staged = dir.path / "staged";
  ASSERT_EQ(cmake_install("/opt/tivli-desktop", staged.string()), 0);
  EXPECT_EQ(inspect_installation(staged / "opt/tivli-desktop", kId).kind, Installation::PackageManaged);
}

}  // namespace
