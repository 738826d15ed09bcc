/*
 * Turns the words of a launch into one of three outcomes: run with arguments, print a text and
 * exit, or print the desktop report. parse swaps action options for their arguments using the same
 * list that fills the help text, so the two agree on what exists. The resulting arguments are what
 * startup_links adapts for a first launch and raises_main judges for a later one.
 */
#include "cli/cli.h"

#include <algorithm>
#include <array>

#include "config/manifest.h"
#include "deeplink/deeplink.h"

namespace tivli::cli {

namespace {

// Options the toolkit reads itself (gtk_init, GApplication): passed on untouched.
bool toolkit_option(std::string_view a) {
  constexpr std::array<std::string_view, 5> prefixes = {"--gtk-", "--gdk-", "--g-", "--gapplication-", "--display"};
  constexpr std::array<std::string_view, 3> exact = {"--class", "--name", "--sync"};
  // Drops a value joined with "=", so "--class=Foo" is compared as "--class". In "--class Foo" the
  // second word reaches parse as an ordinary argument and is kept too.
  const std::string_view name = a.substr(0, a.find('='));
  for (auto p : prefixes)
    if (name.substr(0, p.size()) == p) return true;
  return std::find(exact.begin(), exact.end(), name) != exact.end();
}

// Compares the whole word, so "--toggle=1" is not an action and ends as an unknown option.
const ActionInfo* action_for_option(std::string_view a) {
  for (const auto& info : actions())
    if (info.option == a) return &info;
  return nullptr;
}

}  // namespace

const std::vector<ActionInfo>& actions() {
  static const std::vector<ActionInfo> list = {
      {Action::QuickAsk, "--quick-ask", launch_action_arg(LaunchAction::QuickAsk), "Hızlı Sor paletini aç veya kapat"},
      {Action::Screenshot, "--screenshot", launch_action_arg(LaunchAction::Screenshot),
       "Ekran görüntüsü al ve sohbete ekle"},
      {Action::Toggle, "--toggle", launch_action_arg(LaunchAction::Toggle), "Ana pencereyi göster veya gizle"},
      {Action::Settings, "--settings", launch_action_arg(LaunchAction::Settings), "Ayarları aç"},
  };
  return list;
}

std::string version_text() { return std::string(config::kProductName) + " " + config::kVersion + "\n"; }

std::string help_text() {
  std::string t;
  t += "Kullanım: " + std::string(config::kPackage) + " [SEÇENEK...] [tivli://BAĞLANTI...]\n\n";
  t += std::string(config::kProductName) + " çalışıyorsa eylem ona iletilir, çalışmıyorsa onunla başlar.\n\n";
  t += "Eylemler:\n";
  for (const auto& a : actions()) {
    std::string opt(a.option);
    // Pads to 16 columns, the width used by the fixed lines below: "--quick-ask" has 11 characters
    // and gets 5 spaces. An option of 15 or more still keeps two spaces before its help.
    opt.resize(std::max<size_t>(opt.size() + 2, 16), ' ');
    t += "  " + opt + std::string(a.help) + "\n";
  }
  t += "\nDiğer:\n";
  t += "  --doctor        Bu masaüstünün sunduklarını listele (hata bildirimine eklemek için)\n";
  t += "  --version       Sürümü yazdır\n";
  t += "  -h, --help      Bu yardımı yazdır\n";
  return t;
}

Parsed parse(const std::vector<std::string>& args) {
  Parsed out;
  bool options_done = false, version = false, doctor = false;
  std::string unknown;
  for (const auto& a : args) {
    // Words after "--", empty words, a lone "-" and words without a leading dash are not options
    // and pass unchanged.
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      out.args.push_back(a);
    } else if (a == "--") {
      options_done = true;
      // The marker itself stays in the list, so "-- --help" yields both words as arguments and
      // prints no help.
      out.args.push_back(a);
    } else if (a == "--help" || a == "-h") {
      // Help wins over everything else on the line, wherever it stands.
      return {Parsed::Print, help_text(), 0, {}};
    } else if (a == "--version") {
      version = true;
    } else if (a == "--doctor") {
      doctor = true;
    } else if (const ActionInfo* info = action_for_option(a)) {
      out.args.emplace_back(info->arg);
    } else if (toolkit_option(a)) {
      out.args.push_back(a);
    } else if (unknown.empty()) {
      // Only the first unknown option is remembered for the message. The loop goes on, because a
      // later --help still wins.
      unknown = a;
    }
  }
  // The order of these checks sets the priority: "--version --foo" prints the version and exits
  // with 0, while "--doctor --foo" reports the unknown option and exits with 2.
  if (version) return {Parsed::Print, version_text(), 0, {}};
  if (!unknown.empty()) {
    return {Parsed::Print,
            std::string(config::kPackage) + ": bilinmeyen seçenek: " + unknown + "\n" +
                "Seçenekler için: " + config::kPackage + " --help\n",
            2,
            {}};
  }
  if (doctor) return {Parsed::Doctor, {}, 0, {}};
  return out;
}

std::vector<std::string> startup_links(const std::vector<std::string>& links) {
  std::vector<std::string> out;
  for (const auto& l : links)
    out.emplace_back(launch_action(l) == LaunchAction::Toggle ? launch_action_arg(LaunchAction::Show) : l);
  return out;
}

bool raises_main(const std::vector<std::string>& args) {
  // Needs its own check: all_of is true for an empty list, so a plain launch would otherwise leave
  // the window where it is.
  if (args.empty()) return true;
  // One argument that is neither an action nor a palette link is enough to raise the window,
  // whatever else comes with it.
  return !std::all_of(args.begin(), args.end(),
                      [](const std::string& a) { return launch_action(a).has_value() || opens_palette(a); });
}

}  // namespace tivli::cli
