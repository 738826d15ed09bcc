// The application's end of a launch: which arguments of the first launch are carried out once
// started, and a later launch's links and actions in the order given.
#include "assembly/entry.h"

#include "core/fixture.h"

namespace tivli::testing {
namespace {

using Args = std::vector<std::string>;

class EntryTest : public CoreTest {
 protected:
  AppEntry entry{app};

  // The log's record of each link and action handled, in order.
  Args handled() const {
    Args out;
    for (const auto& line : log_messages(shell))
      if (line.rfind("derin bağlantı: ", 0) == 0 || line.rfind("komut satırı eylemi: ", 0) == 0) out.push_back(line);
    return out;
  }
};

TEST_F(EntryTest, AFirstLaunchKeepsItsLinksAndActionsInOrder) {
  // The scheme in any case; a toggle at start shows; options and other addresses stay out.
  EXPECT_EQ(
      entry.startup_links({"--verbose", "TIVLI://quick?q=a", "+toggle", "https://example.org/", "tivli:", "tivl"}),
      (Args{"TIVLI://quick?q=a", "+show", "tivli:"}));
  EXPECT_EQ(entry.startup_links({}), Args{});
}

TEST_F(EntryTest, ALaterLaunchRaisesMainThenCarriesOutLinksAndActionsInOrder) {
  add_window("main");
  entry.on_later_launch({"tivli://open?path=/a", "+settings", "tivli://open?path=/b", "Tivli://open?path=/c"});
  const auto calls = shell.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(Args(calls.begin(), calls.begin() + 3), (Args{"show main", "focus main", "unminimize main"}));
  EXPECT_EQ(handled(), (Args{"derin bağlantı: tivli://open?path=/a", "komut satırı eylemi: settings",
                             "derin bağlantı: tivli://open?path=/b", "derin bağlantı: Tivli://open?path=/c"}));
}

TEST_F(EntryTest, ALaterLaunchOfActionsAloneLeavesMainWhereItIs) {
  add_window("main");
  entry.on_later_launch({"+settings"});
  EXPECT_TRUE(shell.calls_starting("show main").empty());
  EXPECT_TRUE(shell.calls_starting("unminimize main").empty());
  EXPECT_EQ(handled(), Args{"komut satırı eylemi: settings"});
}

}  // namespace
}  // namespace tivli::testing
