// Which folders the updater may replace, what it clears away after an interrupted
// update, and the command line it restarts with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "update/install.h"
#include "update/marker.h"
#include "update/minisign_tool.h"
#include "update/restart.h"

using namespace tivli::update;
using namespace tivli::update::testing;
namespace fs = std::filesystem;

namespace {

// The id that cmake_install writes into the marker unless told otherwise, and the id the tests ask
// about. The case with another application's marker passes a different one and expects a refusal
// that names it.
constexpr const char* kId = "dev.tivli.desktop";

// Creates the parent folders first, because an output stream does not create them and write_text
// reports no failure.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  write_text(p, text);
}

// An installation as `cmake --install` leaves it: two files and the marker naming them.
void cmake_install(const fs::path& dir, const std::string& kind = "cmake", const std::string& id = kId) {
  // The marker written below lists these two files but not itself, so the plain case passes only
  // if the inspection accepts the marker without an entry. Its last entry, "../escape", points
  // outside the tree on purpose and serves the case about climbing out.
  put(dir / "bin/tivli-desktop", "#!/bin/sh\n");
  fs::permissions(dir / "bin/tivli-desktop", fs::perms(0755));
  put(dir / "share/icons/hicolor/32x32/apps/tivli-desktop.png", "png");
  put(dir / kMarkerPath, "# comment\nid " + id + "\nkind " + kind +
                             "\nfile bin/tivli-desktop\nfile share/icons/hicolor/32x32/apps/tivli-desktop.png\n"
                             "file ../escape\n");
}

// Each row prepares a folder and gives the verdict expected for it. Rows come in pairs where
// possible: the same link or empty folder is accepted when the marker lists it and refused when it
// does not, so the listing alone decides.
TEST(Installation, OnlyAFolderHoldingJustWhatItsMarkerListsIsOurs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    Installation::Kind kind;
    // An empty string is found at position 0 of whatever text comes back, so the rows expecting
    // SelfUpdating check the kind alone.
    const char* expected;  // substring of the text
  } cases[] = {
      {"as installed", [](const fs::path& d) { cmake_install(d); }, Installation::SelfUpdating, ""},
      {"a listed symlink, not followed",
       [](const fs::path& d) {
         cmake_install(d);
         // The link leads to a large foreign tree. Were it followed, the files below it would
         // count as unlisted and the folder would be refused; the entry "file share/usr" has to
         // cover the link itself.
         fs::create_symlink("/usr", d / "share/usr");
         put(d / kMarkerPath,
             "id dev.tivli.desktop\nkind cmake\nfile bin/tivli-desktop\n"
             "file share/icons/hicolor/32x32/apps/tivli-desktop.png\nfile share/usr\n");
       },
       Installation::SelfUpdating, ""},
      {"a listed empty folder",
       [](const fs::path& d) {
         cmake_install(d);
         // No listed file lies below this folder, so nothing but its own "dir" entry can account
         // for it.
         fs::create_directories(d / "lib/empty");
         // The old text is read while the argument is built, before write_text truncates the file,
         // so the new entry is appended to the full marker.
         write_text(d / kMarkerPath, read_text(d / kMarkerPath) + "dir lib/empty\n");
       },
       Installation::SelfUpdating, ""},
      {"a foreign file at the top",
       [](const fs::path& d) {
         cmake_install(d);
         // The folder bin is accounted for by the listed program inside it; the refusal must still
         // name the stranger next to that program.
         put(d / "bin/other-tool");
       },
       Installation::Refused, "kurmadığı dosyalar var (\"bin/other-tool\")"},
      {"a foreign file deep in a folder of ours",
       [](const fs::path& d) {
         cmake_install(d);
         put(d / "share/icons/hicolor/32x32/apps/other.png");
       },
       Installation::Refused, "\"share/icons/hicolor/32x32/apps/other.png\""},
      {"a foreign empty folder",
       [](const fs::path& d) {
         cmake_install(d);
         // Empty and without a "dir" entry: a check that looked at files alone would miss it.
         fs::create_directories(d / "lib");
       },
       Installation::Refused, "\"lib\""},
      {"a foreign link to a folder",
       [](const fs::path& d) {
         cmake_install(d);
         // The refusal must quote the link, not something found behind it.
         fs::create_symlink("/usr", d / "share/usr");
       },
       Installation::Refused, "\"share/usr\""},
      {"a path climbing out is not listed",
       [](const fs::path& d) {
         cmake_install(d);
         // The marker lists "../escape". If the climbing part were dropped or ignored while
         // reading, that entry would cover this file and the folder would pass.
         put(d / "escape");
       },
       Installation::Refused, "\"escape\""},
      {"no marker",
       [](const fs::path& d) {
         cmake_install(d);
         fs::remove(d / kMarkerPath);
       },
       Installation::Refused, "işaretlenmemiş"},
      {"marker is a link",
       [](const fs::path& d) {
         cmake_install(d);
         // The marker's text stays in the tree under another name, with a link in its old place.
         // The expected text is the one for a folder without a marker.
         fs::rename(d / kMarkerPath, d / "share/elsewhere");
         fs::create_symlink("../elsewhere", d / kMarkerPath);
       },
       Installation::Refused, "işaretlenmemiş"},
      {"marker is a folder",
       [](const fs::path& d) {
         cmake_install(d);
         // The file has to go first, since a folder cannot be created where a regular file stands.
         fs::remove(d / kMarkerPath);
         fs::create_directories(d / kMarkerPath);
       },
       Installation::Refused, "işaretlenmemiş"},
      {"another application's marker", [](const fs::path& d) { cmake_install(d, "cmake", "org.example.app"); },
       Installation::Refused, "başka bir uygulamaya ait (\"org.example.app\")"},
      {"Debian package", [](const fs::path& d) { cmake_install(d, "deb"); }, Installation::PackageManaged,
       "paket yöneticisiyle güncellenir"},
      {"other package", [](const fs::path& d) { cmake_install(d, "package"); }, Installation::PackageManaged,
       "paket yöneticisiyle güncellenir"},
      {"unknown kind", [](const fs::path& d) { cmake_install(d, "portable"); }, Installation::Refused,
       "kurulum türü bilinmiyor"},
      {"no folder", [](const fs::path&) {}, Installation::Refused, "kurulum klasörü bulunamadı"},
  };
  for (auto& c : cases) {
    // A fresh temp folder for each row keeps one row's files out of the next row's inspection.
    TempDir t;
    // The path is not created here. The last row prepares nothing and relies on that to test a
    // missing folder.
    fs::path d = t.path / "prefix";
    c.prepare(d);
    auto inst = inspect_installation(d, kId);
    EXPECT_EQ(inst.kind, c.kind) << c.name << ": " << inst.text;
    EXPECT_NE(inst.text.find(c.expected), std::string::npos) << c.name << ": " << inst.text;
  }
}

// Round trip: what write_marker records about a tree must satisfy inspect_installation. The tree
// holds the three sorts of entry that need recording: files, an empty folder and a link.
TEST(Installation, WrittenMarkerDescribesTheTree) {
  TempDir t;
  fs::path d = t.path / "app";
  put(d / "bin/tivli-desktop");
  put(d / "share/doc/README");
  fs::create_directories(d / "share/empty");
  fs::create_symlink("README", d / "share/doc/link");
  ASSERT_TRUE(write_marker(d, kId, "cmake"));
  EXPECT_EQ(inspect_installation(d, kId).kind, Installation::SelfUpdating) << inspect_installation(d, kId).text;
  // Written again (an update marks its new tree), it still lists just the tree.
  ASSERT_TRUE(write_marker(d, kId, "cmake"));
  EXPECT_EQ(inspect_installation(d, kId).kind, Installation::SelfUpdating);
  // The temporary name must be gone after both writes; a file left there would be one more entry
  // in the tree.
  EXPECT_FALSE(fs::exists(d / (std::string(kMarkerPath) + ".tmp")));
  // The marker is a snapshot. A file that appears after it was written is not listed, so the same
  // folder is now refused.
  put(d / "share/doc/added-later");
  EXPECT_EQ(inspect_installation(d, kId).kind, Installation::Refused);
}

// Lays out a parent folder "opt" with the installation "app" in it and a separate "tmp" for
// downloads, below one temp folder per test. The paths are only computed here; a test that wants a
// folder must create it. The names of staging and old trees contain the installation's folder
// name, as in ".app.new-a1B2c3".
class Leftovers : public ::testing::Test {
 protected:
  fs::path parent() const { return t.path / "opt"; }
  fs::path install() const { return parent() / "app"; }
  fs::path temp() const { return t.path / "tmp"; }
  InstallLayout layout() const {
    InstallLayout l;
    l.install_dir = install();
    return l;
  }
  TempDir t;
};

TEST_F(Leftovers, StaleStagingAndDownloadFoldersAreRemovedAndNothingElse) {
  // A valid installation must stand here: beside a refused one nothing is removed, and with none
  // at all the marked old tree would be put back instead of deleted.
  cmake_install(install());
  put(parent() / ".app.new-a1B2c3/bin/tivli-desktop");  // a staging folder
  cmake_install(parent() / ".app.old-Zz9Yy8");          // an old tree set aside
  put(temp() / "tivli-update-Qw3rTy/update.tar.gz");    // a download
  // Near misses, one rule each. mkdtemp fills in six characters, so "a1B2c" (five) and "a1B2c3d"
  // (seven) do not fit, nor does "a1B2_3" with its underscore; the others differ in the leading
  // dot, the folder name, the dash or in being a file.
  const std::vector<fs::path> kept = {
      parent() / ".app.new-a1B2c",     // not a name mkdtemp made
      parent() / ".app.new-a1B2c3d",   //
      parent() / ".app.new-a1B2_3",    //
      parent() / ".other.new-a1B2c3",  // another folder's
      parent() / "app.new-a1B2c3",     //
      temp() / "tivli-updateQw3rTy",   //
      temp() / "tivli-update-notes",   // a file, not a folder
  };
  // Each path becomes a folder with a file in it, except the notes entry, which must be a plain
  // file itself.
  for (auto& k : kept) put(k == temp() / "tivli-update-notes" ? k : k / "keep");
  fs::create_directories(t.path / "target");
  put(t.path / "target/keep");
  // "L1nk00" has six fitting characters, so the name alone would match; being a link is what must
  // save it.
  fs::create_symlink(t.path / "target", temp() / "tivli-update-L1nk00");  // a link: neither it nor its target goes

  clean_update_leftovers(layout(), kId, temp());

  EXPECT_FALSE(fs::exists(parent() / ".app.new-a1B2c3"));
  EXPECT_FALSE(fs::exists(parent() / ".app.old-Zz9Yy8"));
  EXPECT_FALSE(fs::exists(temp() / "tivli-update-Qw3rTy"));
  for (auto& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
  EXPECT_TRUE(fs::exists(t.path / "target/keep"));
  // exists() follows links, so the link itself needs this separate check.
  EXPECT_TRUE(fs::is_symlink(temp() / "tivli-update-L1nk00"));
  EXPECT_EQ(inspect_installation(install(), kId).kind, Installation::SelfUpdating);
}

// The fallback swap renames the installation aside, then the new tree in; a process that
// died between the two left no installation. The copy set aside is put back.
TEST_F(Leftovers, HalfSwapIsRepairedFromTheCopySetAside) {
  cmake_install(parent() / ".app.old-Ab12Cd");
  // The text differs from the "#!/bin/sh" of the marked copy, so reading the program afterwards
  // shows which of the two trees was put in place.
  put(parent() / ".app.new-Ef34Gh/bin/tivli-desktop", "new, half extracted");

  // Nothing has created temp() in this test, so the cleanup must also cope with a missing download
  // folder.
  clean_update_leftovers(layout(), kId, temp());

  EXPECT_EQ(inspect_installation(install(), kId).kind, Installation::SelfUpdating)
      << inspect_installation(install(), kId).text;
  EXPECT_EQ(read_text(install() / "bin/tivli-desktop"), "#!/bin/sh\n");
  EXPECT_FALSE(fs::exists(parent() / ".app.old-Ab12Cd"));
  EXPECT_FALSE(fs::exists(parent() / ".app.new-Ef34Gh"));
}

// Beside a folder that is not ours (a shared prefix, an unmarked copy), names that look like
// ours were not made by us: they stay, and so does an unmarked folder set aside.
TEST_F(Leftovers, NothingIsTouchedBesideAFolderThatIsNotOurs) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"shared prefix",
       [&] {
         cmake_install(install());
         put(install() / "bin/other-tool");
       }},
      {"unmarked folder", [&] { put(install() / "bin/tivli-desktop"); }},
      {"no folder, unmarked copy aside", [&] {}},
  };
  for (auto& c : cases) {
    // The rows share one fixture, so the previous row's installation and leftovers are cleared
    // before the next is prepared.
    fs::remove_all(parent());
    c.prepare();
    put(parent() / ".app.new-a1B2c3/keep");
    // Written without a marker. In the last row, where no installation exists, this copy must not
    // be mistaken for one set aside by a half-finished swap.
    put(parent() / ".app.old-a1B2c3/bin/tivli-desktop");
    clean_update_leftovers(layout(), kId, temp());
    EXPECT_TRUE(fs::exists(parent() / ".app.new-a1B2c3/keep")) << c.name;
    EXPECT_TRUE(fs::exists(parent() / ".app.old-a1B2c3/bin/tivli-desktop")) << c.name;
  }
  // Looks at the state left by the last row, which creates no installation: it proves the unmarked
  // copy was not renamed into place. Keep that row last.
  EXPECT_FALSE(fs::exists(install()));
}

TEST(Restart, LaunchLinksAreNotPassedAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> argv, expected;
  } cases[] = {
      {"quick link that sends", {"tivli-desktop", "tivli://quick?q=X&send=1"}, {"tivli-desktop"}},
      {"links among other arguments",
       {"/opt/app/bin/tivli-desktop", "--verbose", "tivli://settings", "TIVLI:open?path=/", "file.txt"},
       {"/opt/app/bin/tivli-desktop", "--verbose", "file.txt"}},
      {"scheme only", {"tivli-desktop", "tivli:"}, {"tivli-desktop"}},
      {"command-line actions", {"tivli-desktop", "+screenshot", "+show", "--verbose"}, {"tivli-desktop", "--verbose"}},
      {"not our scheme",
       {"tivli-desktop", "https://tivli.example/", "tivlix://a", "tivli"},
       {"tivli-desktop", "https://tivli.example/", "tivlix://a", "tivli"}},
      {"argv[0] stays whatever it is", {"tivli://odd-argv0", "tivli://x"}, {"tivli://odd-argv0"}},
      {"nothing", {}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(restart_arguments(c.argv), c.expected) << c.name;
}

}  // namespace
