// Links of the application's URL scheme: tivli://host/path?query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tivli {
class App;

struct DeepLink {
  std::string host;   // case-sensitive; empty when the link has none
  std::string path;   // the link's own path ("/abc"), without query or fragment
  std::string query;  // raw, without "?"
};

DeepLink parse_deep_link(std::string_view link);

void handle_deep_link(App& app, const std::vector<std::string>& urls);

// Whether the link is answered in the Quick Ask palette (`tivli://quick` alone or with `ask=1`),
// not in the main window.
bool opens_palette(std::string_view link);

// What a launch from the command line asks of the running instance. It travels as an argument of
// its own ("+toggle"), never as a link: any page or mail can open a link, none can run these.
enum class LaunchAction { QuickAsk, Screenshot, Toggle, Show, Settings };

std::optional<LaunchAction> launch_action(std::string_view arg);
std::string_view launch_action_arg(LaunchAction action);
void handle_launch_action(App& app, LaunchAction action);

}  // namespace tivli
