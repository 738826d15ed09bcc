// Message dialogs asked from the core's threads.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "ports/shell.h"

namespace tivli::gtkshell {

class Dialogs {
 public:
  // Main thread: the window a dialog stays above, or null.
  explicit Dialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  // Off the main thread: shows the dialog there and waits for the answer; false on the main
  // thread (it would block the loop that must show it) and once the loop is gone.
  bool message(const shell::MessageDialog& dialog);

 private:
  std::function<GtkWindow*()> parent_;
};

}  // namespace tivli::gtkshell
