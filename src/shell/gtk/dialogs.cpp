/*
 * Shows a message box on the GTK main loop for a worker thread and brings the answer back through
 * a promise that both sides share. The worker polls the future, while either the response handler
 * or the signal's destroy notifier fulfils the promise.
 */
#include "shell/gtk/dialogs.h"

#include <future>
#include <memory>

#include "platform/main_thread.h"

namespace tivli::gtkshell {

bool Dialogs::message(const shell::MessageDialog& d) {
  if (platform::on_main_thread() || platform::main_loop_stopped()) return false;
  // Shared, because the waiting thread may return when the loop stops while the queued job or the
  // dialog still holds the promise.
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  platform::queue_main([this, d, promise] {
    GtkMessageType type = d.kind == shell::DialogKind::Error     ? GTK_MESSAGE_ERROR
                          : d.kind == shell::DialogKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // The "%s" keeps a percent sign in the message from being read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_DESTROY_WITH_PARENT, type,
                                               d.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    if (d.buttons) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.buttons->second.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.buttons->first.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The answer, once: from the response, else false when the dialog goes unanswered.
    auto* holder = new std::shared_ptr<std::promise<bool>>(promise);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          // A second set_value would throw, so the reset marks the promise as answered: destroying
          // the dialog below runs the notifier, which then finds the pointer empty. Closing the
          // window gives another response code and so answers false.
          if (*p) {
            (*p)->set_value(response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK);
            p->reset();
          }
          gtk_widget_destroy(GTK_WIDGET(dlg));
        }),
        holder,
        +[](gpointer data, GClosure*) {
          // Runs when the closure is released, also when the parent's destruction takes the dialog
          // along without a response.
          auto* p = static_cast<std::shared_ptr<std::promise<bool>>*>(data);
          if (*p) (*p)->set_value(false);
          delete p;
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  // Unanswered when the application quits: the waiting task ends with it.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (platform::main_loop_stopped()) return false;
  }
  return future.get();
}

}  // namespace tivli::gtkshell
