/* Types keys and moves the pointer through KWin's org_kde_kwin_fake_input, as a keyboard and a
 * mouse would: the events take the compositor's own way, global shortcuts included.
 *   fake_input [ACTION...]
 *   key:ctrl+shift+space   press the keys in order, release them in reverse
 *   down:ctrl / up:ctrl    one key; a number is a Linux key code
 *   sleep:MS               wait
 *   move:X,Y               pointer to X,Y in the output's coordinates
 *   click                  left button press and release
 * KWin offers the interface only to a program whose desktop file lists it in
 * X-KDE-Wayland-Interfaces, with Exec naming this file. */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
  (void)data;
  if (strcmp(iface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static const struct {
  const char* name;
  int code;
} keys[] = {
    {"ctrl", KEY_LEFTCTRL}, {"shift", KEY_LEFTSHIFT},
    {"alt", KEY_LEFTALT},   {"super", KEY_LEFTMETA},
    {"space", KEY_SPACE},   {"enter", KEY_ENTER},
    {"esc", KEY_ESC},       {"tab", KEY_TAB},
    {"a", KEY_A},           {"e", KEY_E},
    {"k", KEY_K},           {"m", KEY_M},
    {"q", KEY_Q},           {"s", KEY_S},
    {"t", KEY_T},           {"x", KEY_X},
};

static int key_code(const char* name, size_t len) {
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
    if (strlen(keys[i].name) == len && strncmp(keys[i].name, name, len) == 0) return keys[i].code;
  char* end = NULL;
  long n = strtol(name, &end, 10);
  if (end == name + len && n > 0) return (int)n;
  fprintf(stderr, "fake_input: unknown key %.*s\n", (int)len, name);
  exit(2);
}

static void pause_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static void send_key(struct wl_display* display, int code, int down) {
  org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)code, down ? 1 : 0);
  wl_display_roundtrip(display);
  pause_ms(15);
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "fake_input: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!fake) {
    fprintf(stderr, "fake_input: the compositor does not offer org_kde_kwin_fake_input to this program\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake, "tivli tests", "drive the desktop as a user");
  wl_display_roundtrip(display);
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strncmp(a, "key:", 4) == 0) {
      int codes[8];
      int n = 0;
      for (const char* p = a + 4; *p && n < 8;) {
        const char* plus = strchr(p, '+');
        size_t len = plus ? (size_t)(plus - p) : strlen(p);
        codes[n++] = key_code(p, len);
        p += len + (plus ? 1 : 0);
      }
      for (int k = 0; k < n; k++) send_key(display, codes[k], 1);
      for (int k = n - 1; k >= 0; k--) send_key(display, codes[k], 0);
    } else if (strncmp(a, "down:", 5) == 0) {
      send_key(display, key_code(a + 5, strlen(a + 5)), 1);
    } else if (strncmp(a, "up:", 3) == 0) {
      send_key(display, key_code(a + 3, strlen(a + 3)), 0);
    } else if (strncmp(a, "sleep:", 6) == 0) {
      wl_display_roundtrip(display);
      pause_ms(atol(a + 6));
    } else if (strncmp(a, "move:", 5) == 0) {
      double x = 0, y = 0;
      if (sscanf(a + 5, "%lf,%lf", &x, &y) != 2) return 2;
      org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
      wl_display_roundtrip(display);
    } else if (strcmp(a, "click") == 0) {
      org_kde_kwin_fake_input_button(fake, BTN_LEFT, 1);
      wl_display_roundtrip(display);
      org_kde_kwin_fake_input_button(fake, BTN_LEFT, 0);
      wl_display_roundtrip(display);
    } else {
      fprintf(stderr, "fake_input: unknown action %s\n", a);
      return 2;
    }
  }
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
