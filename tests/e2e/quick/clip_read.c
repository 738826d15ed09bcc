// Prints the text of the CLIPBOARD selection (exit 1 when there is none): lets the tests read
// what a page copied without another package.
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  fputs(text, stdout);
  g_free(text);
  return 0;
}
