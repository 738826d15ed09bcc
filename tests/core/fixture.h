// A fresh temporary home for each test: a fake shell whose directories live under it, and an
// application handle with its state registered.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "app/app.h"
#include "fake_shell.h"

namespace tivli::testing {

inline std::filesystem::path make_temp_dir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("tivli-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : root(make_temp_dir()), shell(root), app(shell) { app.register_state(Settings{}); }
  ~CoreTest() override {
    shell.join_threads();
    std::error_code ec;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root, ec);
  }

  // Adds a window as the setup routine or the palette would have created it.
  FakeWindow& add_window(const std::string& label, std::string url = "http://127.0.0.1:48160/") {
    FakeWindow w;
    w.desc.label = label;
    w.url = std::move(url);
    shell.windows[label] = w;
    return shell.windows[label];
  }

  void set_settings_in_state(const Settings& s) { app.state().replace_settings(s); }

  std::filesystem::path root;
  FakeShell shell;
  App app;
};

}  // namespace tivli::testing
