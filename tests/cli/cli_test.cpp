#include "cli/cli.h"

#include <gtest/gtest.h>

#include "config/manifest.h"

namespace tivli::cli {
namespace {

using Args = std::vector<std::string>;

// Output keeps input order, so a link placed before two actions still comes first. After "--" even
// a known option such as --quick-ask stays as typed instead of becoming "+quick-ask".
TEST(CommandLine, ActionsBecomeActionArgumentsInOrderBesideLinksAndToolkitOptions) {
  struct Case {
    Args in;
    Args out;
  };
  const Case cases[] = {
      {{}, {}},
      {{"--quick-ask"}, {"+quick-ask"}},
      {{"--screenshot"}, {"+screenshot"}},
      {{"--toggle"}, {"+toggle"}},
      {{"--settings"}, {"+settings"}},
      {{"tivli://open?path=/x", "--settings", "--quick-ask"}, {"tivli://open?path=/x", "+settings", "+quick-ask"}},
      // What the toolkit reads itself passes untouched; "--" ends the options.
      {{"--gdk-debug=misc", "--display", ":3", "--class=x"}, {"--gdk-debug=misc", "--display", ":3", "--class=x"}},
      {{"--", "--quick-ask"}, {"--", "--quick-ask"}},
      {{"-", "plain"}, {"-", "plain"}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.in);
    EXPECT_EQ(p.kind, Parsed::Run) << ::testing::PrintToString(c.in);
    EXPECT_EQ(p.args, c.out) << ::testing::PrintToString(c.in);
  }
}

// Precedence is help, then version, then the rest: "--version --help" prints the help, while
// "--bogus --version" prints the version with exit code 0 instead of reporting the unknown option.
TEST(CommandLine, HelpAndVersionPrintAndExitZeroWhateverElseIsThere) {
  for (const Args& in : {Args{"--help"}, Args{"-h"}, Args{"--quick-ask", "--help"}, Args{"--bogus", "-h"},
                         Args{"--version", "--help"}}) {
    const Parsed p = parse(in);
    EXPECT_EQ(p.kind, Parsed::Print);
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.text, help_text());
    EXPECT_TRUE(p.args.empty()) << "nothing reaches the running instance";
  }
  for (const Args& in : {Args{"--version"}, Args{"--toggle", "--version"}, Args{"--bogus", "--version"},
                         Args{"--doctor", "--version"}}) {
    const Parsed p = parse(in);
    EXPECT_EQ(p.kind, Parsed::Print);
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.text, std::string(config::kProductName) + " " + config::kVersion + "\n");
  }
}

TEST(CommandLine, HelpNamesEveryActionAndTheOtherOptions) {
  const std::string help = help_text();
  for (const auto& a : actions()) EXPECT_NE(help.find(a.option), std::string::npos) << a.option;
  for (const char* o : {"--doctor", "--version", "--help"}) EXPECT_NE(help.find(o), std::string::npos) << o;
}

// One bad option cancels the whole line: the valid --quick-ask before the typo is dropped too, so
// args is empty.
TEST(CommandLine, AnUnknownOptionIsAnErrorNotALaunch) {
  const Parsed p = parse({"--quick-ask", "--qiuck-ask", "--other"});
  EXPECT_EQ(p.kind, Parsed::Print);
  EXPECT_EQ(p.exit_code, 2);
  EXPECT_NE(p.text.find("--qiuck-ask"), std::string::npos) << p.text;
  EXPECT_EQ(p.text.find("--other"), std::string::npos) << "names the first only";
  EXPECT_TRUE(p.args.empty());
}

TEST(CommandLine, DoctorRunsInsteadOfTheApplication) {
  EXPECT_EQ(parse({"--doctor"}).kind, Parsed::Doctor);
  EXPECT_EQ(parse({"--quick-ask", "--doctor"}).kind, Parsed::Doctor);
  EXPECT_TRUE(parse({"--doctor"}).args.empty());
}

TEST(CommandLine, AFirstLaunchShowsTheWindowForToggleAndKeepsOtherLinks) {
  EXPECT_EQ(startup_links({"+toggle", "tivli://toggle", "tivli://quick", "tivli://open?path=/toggle"}),
            (Args{"+show", "tivli://toggle", "tivli://quick", "tivli://open?path=/toggle"}));
}

TEST(CommandLine, OnlyALaunchOfActionsAndPaletteLinksLeavesTheMainWindowWhereItIs) {
  struct Case {
    Args args;
    bool raises;
  };
  const Case cases[] = {
      {{}, true},
      {{"+quick-ask"}, false},
      {{"+toggle"}, false},
      {{"+screenshot", "+settings"}, false},
      {{"tivli://quick"}, false},
      {{"tivli://quick?q=merhaba&ask=1"}, false},
      {{"+quick-ask", "tivli://quick?ask=1&q=x"}, false},
      {{"tivli://toggle"}, true},
      {{"tivli://quick?q=merhaba"}, true},
      {{"tivli://quick?q=merhaba&ask=0"}, true},
      {{"tivli://open?path=/x"}, true},
      {{"+toggle", "tivli://open"}, true},
      {{"unrelated"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(raises_main(c.args), c.raises) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace tivli::cli
