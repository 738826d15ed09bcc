// The user's settings record and the process-wide shared state.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/manifest.h"

namespace tivli {

// Field order is the declaration order of every JSON form of the record.
struct Settings {
  std::string server_url = config::kDefaultServerUrl;
  bool fallback_local = true;
  bool notifications = true;
  bool badge = true;
  std::string toggle_shortcut = "CmdOrCtrl+Shift+E";
  std::string quick_shortcut = "CmdOrCtrl+Shift+Space";
  std::string screenshot_shortcut = "CmdOrCtrl+Shift+S";
  bool auto_update = true;
  bool close_to_tray = true;

  bool operator==(const Settings&) const = default;
};

// A shortcut setting that did not take effect: its field name and what to tell the user.
struct ShortcutFailure {
  std::string field;
  std::string message;
  bool operator==(const ShortcutFailure&) const = default;
};

// Where the latest registration of the global shortcuts stands (the shortcuts module keeps it).
struct ShortcutRecord {
  uint64_t generation = 0;  // which registration this is; a late answer to an older one is dropped
  bool answered = false;    // the desktop has said what took effect
  std::vector<ShortcutFailure> failures;
  std::vector<std::string> registered;  // fields whose shortcut took effect
};

// Independent locks, never held together, held only to copy values in or out.
class AppState {
 public:
  explicit AppState(Settings settings) : settings_(std::move(settings)) {}

  Settings settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
  }
  std::string server_url() const {
    std::lock_guard lock(settings_mutex_);
    return settings_.server_url;
  }
  void replace_settings(Settings settings) {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(settings);
  }
  // Runs `fn` on the record under the settings lock; `fn` must only read and compare.
  template <typename Fn>
  auto with_settings(Fn&& fn) const {
    std::lock_guard lock(settings_mutex_);
    return fn(static_cast<const Settings&>(settings_));
  }

  void set_pending_question(std::string text) {
    std::lock_guard lock(pending_mutex_);
    pending_ = std::move(text);
  }
  std::optional<std::string> take_pending_question() {
    std::lock_guard lock(pending_mutex_);
    std::optional<std::string> out = std::move(pending_);
    pending_.reset();
    return out;
  }

  // The configured server address the splash fell back from while main shows the local server's
  // pages; empty when main is on the configured server.
  void set_fell_back_from(std::string address) {
    std::lock_guard lock(fallback_mutex_);
    fell_back_from_ = std::move(address);
  }
  std::string fell_back_from() const {
    std::lock_guard lock(fallback_mutex_);
    return fell_back_from_;
  }

  // Runs `fn` on the shortcut record under its lock.
  template <typename Fn>
  auto with_shortcuts(Fn&& fn) {
    std::lock_guard lock(shortcuts_mutex_);
    return fn(shortcuts_);
  }

 private:
  mutable std::mutex settings_mutex_;
  Settings settings_;
  mutable std::mutex pending_mutex_;
  std::optional<std::string> pending_;
  std::mutex shortcuts_mutex_;
  ShortcutRecord shortcuts_;
  mutable std::mutex fallback_mutex_;
  std::string fell_back_from_;
};

}  // namespace tivli
