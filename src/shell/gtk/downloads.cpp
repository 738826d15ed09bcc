/*
 * Takes each WebKit download from its start to a notification of its outcome. A DownloadState
 * attached to the download object is shared by the signal handlers: the destination handler opens
 * a chooser and returns at once, the chooser's response sets the destination or cancels, and the
 * failed and finished handlers read the flags to decide what to report. Notifications go through
 * the task runner, while log lines are written directly by the handlers.
 */
#include "shell/gtk/downloads.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "config/manifest.h"
#include "log/log.h"
#include "platform/dirs.h"
#include "platform/notify.h"

namespace tivli::gtkshell {

namespace {

struct DownloadState {
  const TaskRunner* run_task = nullptr;  // sends the notifications
  std::string name;                      // what the user sees: the chosen file's name
  bool decided = false;                  // a destination was chosen
  bool failed = false;
};

// Null when nothing is attached under this key, which is why the callers test the result. The
// download owns the state, so the pointer is valid only while the download lives.
DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "tivli-download"));
}

void log(const std::string& line) { log_line_in(platform::dirs::state(), line); }

// Off the main thread: the notification is a bus round trip. Logged when no server shows it.
void tell(const DownloadState& st, const std::string& text) {
  // The job below captures the text by value, since the download and its state may be gone by the
  // time it runs.
  log(text);
  (*st.run_task)([text] {
    if (auto sent = platform::send_notification(config::kProductName, text); !sent) log(sent.error());
  });
}

// The name offered in the chooser: the server's suggestion without any folder part.
std::string offered_name(const char* suggested) {
  std::string name = suggested ? suggested : "";
  // For "a/b/report.pdf" the last slash is at index 3, so four characters go and "report.pdf"
  // remains. A suggestion ending in a slash becomes empty and takes the fallback name below.
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "indirme";
  return name;
}

GtkWindow* parent_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  // For a view that sits in no window, gtk_widget_get_toplevel returns the topmost widget it
  // finds, hence the type check.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void on_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  DownloadState* st = state_of(download);
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  // The download can fail while the chooser is still open; its state then says so, and neither a
  // destination nor a cancel is sent, only the cleanup below runs.
  if (st && !st->failed && path) {
    GError* err = nullptr;
    char* uri = g_filename_to_uri(path, nullptr, &err);
    if (uri) {
      char* base = g_path_get_basename(path);
      st->name = base;
      g_free(base);
      // Without this flag on_finished stays silent, so it is set before the destination lets the
      // transfer go on.
      st->decided = true;
      // The chooser already asked before replacing an existing file.
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, uri);
      log("indirme kaydediliyor: " + std::string(path));
      g_free(uri);
    } else {
      // Reported before the cancel, because on_failed treats a cancellation as the user's own and
      // shows nothing for it.
      tell(*st, "İndirme başarısız: " + std::string(err ? err->message : "geçersiz dosya yolu"));
      webkit_download_cancel(download);
    }
    g_clear_error(&err);
  } else if (st && !st->failed) {
    // Nothing chosen: nothing is written.
    log("indirme iptal edildi: " + st->name);
    webkit_download_cancel(download);
  }
  g_free(path);
  // Balances gtk_file_chooser_native_new; the next line drops the reference that
  // on_decide_destination took for this callback.
  g_object_unref(dialog);
  g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadState* st = state_of(download);
  const std::string name = offered_name(suggested);
  if (st) st->name = name;
  log("indirme: kayıt yeri soruluyor: " + name);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new("İndirilen dosyayı kaydet", parent_of(download),
                                                              GTK_FILE_CHOOSER_ACTION_SAVE, "_Kaydet", "_Vazgeç");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  // GLib returns null when the desktop defines no download folder; the chooser then starts
  // wherever it would by default.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  // The extra reference keeps the download alive while the chooser is open, and on_chosen must
  // release it on every path.
  g_signal_connect(chooser, "response", G_CALLBACK(on_chosen), g_object_ref(download));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // Handled: the download waits for the destination or the cancel, and never falls back to
  // the Downloads folder on its own.
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadState* st = state_of(download);
  if (!st) return;
  // Set for cancellations too, because WebKit emits "finished" after "failed" and on_finished
  // would otherwise announce a completed download.
  st->failed = true;
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell(*st, "İndirme başarısız: " + std::string(error && error->message ? error->message : "bilinmeyen hata"));
}

void on_finished(WebKitDownload* download, gpointer) {
  DownloadState* st = state_of(download);
  if (!st || st->failed || !st->decided) return;
  tell(*st, "İndirme tamamlandı: " + st->name);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer run_task) {
  // The destroy function frees the state together with the download. The runner is kept as a
  // borrowed pointer, not copied.
  g_object_set_data_full(G_OBJECT(download), "tivli-download",
                         new DownloadState{static_cast<const TaskRunner*>(run_task), {}, false, false},
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, const TaskRunner* run_task) {
  // The const_cast only fits the signal's untyped data argument; on_download_started restores the
  // const before use.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), const_cast<TaskRunner*>(run_task));
}

}  // namespace tivli::gtkshell
