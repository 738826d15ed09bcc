/* A desktop portal for tests: owns org.freedesktop.portal.Desktop on the session bus and offers
 * GlobalShortcuts and Screenshot with Request objects and Response signals, as real portals do.
 * Every call it receives is written as one JSON line to stdout (and to --log FILE):
 *   {"event":"ready"}
 *   {"event":"register","app_id":"dev.tivli.desktop"}
 *   {"event":"create-session","session":"/org/.../session/1_7/tok","shortcuts":[...as in bind]}
 *   {"event":"bind","session":"...","parent_window":"","shortcuts":[{"id":"quick","description":"...","preferred_trigger":"CTRL+SHIFT+space"}]}
 *   {"event":"session-closed","session":"..."}
 *   {"event":"screenshot","parent_window":"","interactive":true,"response":0}
 * Tests drive it through dev.tivli.TestPortal on the same object:
 *   Press(s id) / Release(s id): Activated / Deactivated for the newest session that bound id;
 *   Activate(s id, u repeats): Activated 1 + repeats times (a held key), then Deactivated;
 *   Invoke(s id): Activated with timestamp 0 and no Deactivated (KDE's shortcut service fires
 *     a shortcut so when asked over D-Bus);
 *   SetScreenshot(u response, s path): how the next screenshots are answered.
 * Options:
 *   --no-global-shortcuts   no GlobalShortcuts interface (a desktop without it)
 *   --no-screenshot         no Screenshot interface
 *   --screenshot-response N answer Screenshot with N (0 picture, 1 cancelled, 2 failed); default 0
 *   --screenshot-file PATH  the picture answered with response 0 (as a file:// URI)
 *   --screenshot-hold       never answer Screenshot (the user is still choosing)
 *   --bind-response N       answer BindShortcuts with N; default 0
 *   --session-delay MS      answer CreateSession MS milliseconds late (a desktop asking the user)
 *   --plasma-5-27           as KDE Plasma 5.27: only the shortcuts given to CreateSession are
 *                           bound; BindShortcuts ignores its list and answers with the session's;
 *                           a shortcut bound before under the same session name keeps its trigger
 *   --early-response        send each Response before the method's reply (a fast desktop: the
 *                           caller must have subscribed before calling)
 *   --log FILE              append the JSON lines to FILE as well */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Imitates the desktop portal closely enough to test a client's shortcut and screenshot handling,
   including awkward desktops chosen by options. on_call hands each method to its handler, which
   logs a JSON line and passes a code and results to answer(); that exports a Request, replies with
   its path and has request_answer send the Response. Sessions live in one list, from which
   test_call picks the one that should receive simulated key presses. State is kept in plain
   statics without locks, because the handlers and timers run in the one main loop. */
#define PORTAL_PATH "/org/freedesktop/portal/desktop"

static const char* introspection =
    "<node>"
    "<interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='ListShortcuts'><arg type='o' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    "<signal name='Deactivated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    "<signal name='ShortcutsChanged'><arg type='o'/><arg type='a(sa{sv})'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Screenshot'>"
    "<method name='Screenshot'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='dev.tivli.TestPortal'>"
    "<method name='Press'><arg type='s' direction='in'/></method>"
    "<method name='Release'><arg type='s' direction='in'/></method>"
    "<method name='Activate'><arg type='s' direction='in'/><arg type='u' direction='in'/></method>"
    "<method name='Invoke'><arg type='s' direction='in'/></method>"
    "<method name='SetScreenshot'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface>"
    "<interface name='org.freedesktop.host.portal.Registry'>"
    "<method name='Register'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/></method>"
    "<property name='version' type='u' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.portal.Request'><method name='Close'/></interface>"
    "<interface name='org.freedesktop.portal.Session'><method name='Close'/>"
    "<signal name='Closed'><arg type='a{sv}'/></signal>"
    "<property name='version' type='u' access='read'/></interface>"
    "</node>";

/* Made by create_session, kept in the sessions list and freed by session_close. shortcuts stays
   NULL until a successful bind, except with --plasma-5-27, where creation fills it. */
typedef struct {
  char* path;
  char* owner;
  guint reg_id;
  GVariant* shortcuts; /* a(sa{sv}) as bound, or NULL */
} Session;

static GDBusNodeInfo* info;
/* create_session prepends, and session_binding relies on that order to find the newest session
   first. */
static GList* sessions; /* newest first */
static gboolean no_shortcuts, no_screenshot, early_response, screenshot_hold, plasma_5_27;
/* delay_next_ms is a one-shot: create_session loads it from session_delay_ms, and the next
   answer() uses and clears it. */
static guint screenshot_response, bind_response, session_delay_ms, delay_next_ms;
static char* screenshot_file;
static FILE* log_file;
/* An invented time for shortcut events, moved on by emit_shortcut; it does not follow the real
   clock, so timestamps are the same in each run. */
static guint64 clock_ms = 1000;

/* Flushes after each line, so a test waiting on the pipe or the log file sees an event as soon as
   it happens. */
static void emit_line(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
  if (log_file) {
    fprintf(log_file, "%s\n", line);
    fflush(log_file);
  }
}

static void json_str(GString* out, const char* s) {
  g_string_append_c(out, '"');
  /* Read as unsigned, since with signed char the bytes of UTF-8 letters would be negative and fall
     into the control-character branch. */
  for (const unsigned char* p = (const unsigned char*)s; p && *p; p++) {
    if (*p == '"' || *p == '\\')
      g_string_append_printf(out, "\\%c", *p);
    else if (*p < 0x20)
      g_string_append_printf(out, "\\u%04x", *p);
    else
      g_string_append_c(out, (char)*p);
  }
  g_string_append_c(out, '"');
}

/* Turns a unique bus name into one path element: ":1.7" becomes "1_7". Clients work out the same
   form to subscribe before they call, so it must not change. The caller frees the result. */
static char* escaped_sender(const char* sender) {
  GString* s = g_string_new(NULL);
  for (const char* p = sender; *p; p++) {
    if (*p == ':') continue;
    g_string_append_c(s, *p == '.' ? '_' : *p);
  }
  return g_string_free(s, FALSE);
}

/* Returns a copy that outlives options, for the caller to free, or NULL when the key is missing or
   is not a string. */
static char* option_string(GVariant* options, const char* key) {
  const char* v = NULL;
  if (g_variant_lookup(options, key, "&s", &v)) return g_strdup(v);
  return NULL;
}

/* Builds the path a client can predict from its own token: kind "session", sender ":1.7" and token
   "tok" give /org/freedesktop/portal/desktop/session/1_7/tok. Without a token the last element is
   t1, t2 and so on, from one counter shared by requests and sessions. */
static char* object_path(const char* kind, const char* sender, const char* token) {
  static guint counter;
  char* esc = escaped_sender(sender);
  char* own = token ? NULL : g_strdup_printf("t%u", ++counter);
  char* path = g_strdup_printf(PORTAL_PATH "/%s/%s/%s", kind, esc, token ? token : own);
  g_free(esc);
  g_free(own);
  return path;
}

/* --- Request objects: exported while the answer is pending --- */

typedef struct {
  /* A reference of its own, because the answer may be sent long after the method call has
     returned. */
  GDBusConnection* conn;
  char* path;
  char* sender;
  guint reg_id;
  guint code;
  /* Floating until request_answer either sends it or drops it. */
  GVariant* results;
  /* Set by the client's Close; the pending answer then ends without a Response. */
  gboolean closed;
} Request;

/* Close is the interface's only method, so the name is not checked. It only marks the request: an
   idle or timer source may still hold the pointer, and request_answer is what frees it. */
static void request_call(GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i, const gchar* m,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)c;
  (void)s;
  (void)p;
  (void)i;
  (void)m;
  (void)params;
  ((Request*)data)->closed = TRUE;
  g_dbus_method_invocation_return_value(inv, NULL);
}

static const GDBusInterfaceVTable request_vtable = {request_call, NULL, NULL, {0}};

/* Finishes a request and frees it, called by an idle source, a timer or answer() itself. Returning
   G_SOURCE_REMOVE keeps a source from running again on the freed pointer. */
static gboolean request_answer(gpointer data) {
  Request* r = data;
  if (!r->closed)
    g_dbus_connection_emit_signal(r->conn, r->sender, r->path, "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", r->code, r->results), NULL);
  else
    g_variant_unref(g_variant_ref_sink(r->results));
  /* The exported object has r as its user data, so it goes before r is freed. */
  g_dbus_connection_unregister_object(r->conn, r->reg_id);
  g_object_unref(r->conn);
  g_free(r->path);
  g_free(r->sender);
  g_free(r);
  return G_SOURCE_REMOVE;
}

/* Answers a request: the handle now, the Response later (or first, with --early-response). */
#define HOLD 0xffffffffu

/* Takes over the floating results, while options stay the caller's. Each call makes a Request
   under the client's handle_token, replies with its path and picks when request_answer runs. */
static void answer(GDBusConnection* conn, GDBusMethodInvocation* inv, GVariant* options, guint code,
                   GVariant* results) {
  const char* sender = g_dbus_method_invocation_get_sender(inv);
  char* token = option_string(options, "handle_token");
  Request* r = g_new0(Request, 1);
  r->conn = g_object_ref(conn);
  r->path = object_path("request", sender, token);
  r->sender = g_strdup(sender);
  r->code = code;
  r->results = results;
  g_free(token);
  r->reg_id = g_dbus_connection_register_object(
      conn, r->path, g_dbus_node_info_lookup_interface(info, "org.freedesktop.portal.Request"), &request_vtable, r,
      NULL, NULL);
  /* With --early-response request_answer frees r before the reply below is built, so the path
     needs its own copy. */
  char* path = g_strdup(r->path);
  if (code == HOLD) {
    /* never answered: the request stays open */
  } else if (delay_next_ms) {
    /* A delay is tested before early_response: with both options set, CreateSession is still
       answered late. */
    g_timeout_add(delay_next_ms, request_answer, r);
  } else if (early_response) {
    /* The Response is sent before the method's reply, so a client that subscribes only after
       reading the handle misses it. */
    request_answer(r);
  } else {
    /* An idle source runs only when control is back in the main loop, which puts the Response
       after the reply sent below. */
    g_idle_add(request_answer, r);
  }
  /* Cleared here so that the delay touches CreateSession alone and not the BindShortcuts that
     follows. */
  delay_next_ms = 0;
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", path));
  g_free(path);
}

/* --- sessions --- */

static void session_free(Session* s) {
  g_free(s->path);
  g_free(s->owner);
  if (s->shortcuts) g_variant_unref(s->shortcuts);
  g_free(s);
}

/* Ends a session. The log line and the signal read s->path and s->owner, so both come before the
   object is withdrawn, unlinked and freed; the caller must not use s afterwards. */
static void session_close(GDBusConnection* conn, Session* s, gboolean emit_closed) {
  GString* line = g_string_new("{\"event\":\"session-closed\",\"session\":");
  json_str(line, s->path);
  g_string_append(line, "}");
  emit_line(line->str);
  g_string_free(line, TRUE);
  if (emit_closed)
    g_dbus_connection_emit_signal(conn, s->owner, s->path, "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)),
                                  NULL);
  g_dbus_connection_unregister_object(conn, s->reg_id);
  sessions = g_list_remove(sessions, s);
  session_free(s);
}

static void session_call(GDBusConnection* c, const gchar* sender, const gchar* p, const gchar* i, const gchar* m,
                         GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)p;
  (void)i;
  (void)m;
  (void)params;
  Session* s = data;
  /* Only the connection that created a session may close it; another one gets NotAllowed and the
     session stays open. */
  if (g_strcmp0(sender, s->owner) != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotAllowed", "not your session");
    return;
  }
  g_dbus_method_invocation_return_value(inv, NULL);
  /* FALSE because the client asked for this itself and needs no Closed signal. s is gone after
     this call. */
  session_close(c, s, FALSE);
}

static GVariant* session_get(GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i, const gchar* prop,
                             GError** e, gpointer d) {
  (void)c;
  (void)s;
  (void)p;
  (void)i;
  (void)prop;
  (void)e;
  (void)d;
  /* version is the interface's only property, so prop needs no check. */
  return g_variant_new_uint32(1);
}

static const GDBusInterfaceVTable session_vtable = {session_call, session_get, NULL, {0}};

/* Matches the path and the owner together, so a client that names another client's session gets
   NULL, just as for an unknown path. */
static Session* session_for(const char* path, const char* sender) {
  for (GList* l = sessions; l; l = l->next) {
    Session* s = l->data;
    if (g_strcmp0(s->path, path) == 0 && g_strcmp0(s->owner, sender) == 0) return s;
  }
  return NULL;
}

/* Finds the session that should receive a simulated key. If two sessions bound "quick", the one
   created later wins, even if the older one bound it last. */
static Session* session_binding(const char* id) {
  for (GList* l = sessions; l; l = l->next) {
    Session* s = l->data;
    if (!s->shortcuts) continue;
    GVariantIter iter;
    const char* sid;
    g_variant_iter_init(&iter, s->shortcuts);
    /* The id is borrowed and NULL skips the properties, so nothing has to be released when the
       loop returns early. */
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &sid, NULL))
      if (g_strcmp0(sid, id) == 0) return s;
  }
  return NULL;
}

/* --- the portal's methods --- */

/* Appends the list as JSON to `line` and returns it as this desktop binds it (the preferred
 * triggers as they are), floating. */
static GVariant* take_list(GString* line, GVariant* list) {
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  g_string_append(line, "[");
  GVariantIter iter;
  const char* id;
  GVariant* props;
  gboolean first = TRUE;
  g_variant_iter_init(&iter, list);
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    /* g_variant_lookup leaves these alone when a key is missing or not a string, so an absent
       description or trigger is logged and bound as "". */
    const char *description = "", *trigger = "";
    g_variant_lookup(props, "description", "&s", &description);
    g_variant_lookup(props, "preferred_trigger", "&s", &trigger);
    g_string_append(line, first ? "{\"id\":" : ",{\"id\":");
    first = FALSE;
    json_str(line, id);
    g_string_append(line, ",\"description\":");
    json_str(line, description);
    g_string_append(line, ",\"preferred_trigger\":");
    json_str(line, trigger);
    g_string_append(line, "}");
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(description));
    /* The client's wish is granted as written: preferred_trigger "CTRL+SHIFT+space" comes back as
       trigger_description "CTRL+SHIFT+space". */
    g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string(trigger));
    g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&out));
    /* Last in the loop, because description and trigger may point into props. */
    g_variant_unref(props);
  }
  g_string_append(line, "]");
  return g_variant_builder_end(&bound);
}

/* Exports a session, logs what was asked and answers with its handle. The steps up to the list
   entry can still fail; from there on the session belongs to the list. */
static void create_session(GDBusConnection* conn, const gchar* sender, GVariant* params, GDBusMethodInvocation* inv) {
  GVariant* options = g_variant_get_child_value(params, 0);
  char* token = option_string(options, "session_handle_token");
  Session* s = g_new0(Session, 1);
  s->path = object_path("session", sender, token);
  s->owner = g_strdup(sender);
  g_free(token);
  /* Registration returns 0 when the path already carries this interface, which is how a token
     reused by the same client is caught while its first session is open. After a Close the token
     can be used again. */
  s->reg_id = g_dbus_connection_register_object(
      conn, s->path, g_dbus_node_info_lookup_interface(info, "org.freedesktop.portal.Session"), &session_vtable, s,
      NULL, NULL);
  if (!s->reg_id) {
    /* As xdg-desktop-portal: a session of that name is still open. */
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.Failed", "session exists");
    session_free(s);
    g_variant_unref(options);
    return;
  }
  sessions = g_list_prepend(sessions, s);
  GString* line = g_string_new("{\"event\":\"create-session\",\"session\":");
  json_str(line, s->path);
  g_string_append(line, ",\"shortcuts\":");
  GVariant* given = g_variant_lookup_value(options, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  /* Sunk so that the empty list is a full reference, like one from the lookup, and the single
     unref below suits both. */
  if (!given) given = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), NULL, 0));
  /* Called in both modes, since it also writes the log line; only the Plasma branch keeps the
     list. */
  GVariant* taken = g_variant_ref_sink(take_list(line, given));
  if (plasma_5_27) {
    /* The record under this name keeps the triggers it had. */
    static GHashTable* kept; /* "token id" -> trigger */
    /* Outlives the sessions. If "tok" first asks CTRL+SHIFT+space for "quick" and a later session
       "tok" asks ALT+q, the later one still gets CTRL+SHIFT+space. */
    if (!kept) kept = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    /* Just the token, without the sender, so a restarted client with a new bus name finds its old
       triggers. object_path puts a slash before the token, so strrchr finds one. */
    const char* name = strrchr(s->path, '/') + 1;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    const char* id;
    GVariant* props;
    g_variant_iter_init(&iter, taken);
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
      char* key = g_strdup_printf("%s %s", name, id);
      const char *description = "", *trigger = "";
      g_variant_lookup(props, "description", "&s", &description);
      g_variant_lookup(props, "trigger_description", "&s", &trigger);
      const char* old = g_hash_table_lookup(kept, key);
      /* The first trigger seen for a key is stored and is not overwritten later; the description
         always comes from the current call. */
      if (old)
        trigger = old;
      else
        g_hash_table_insert(kept, g_strdup(key), g_strdup(trigger));
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&out, "{sv}", "description", g_variant_new_string(description));
      g_variant_builder_add(&out, "{sv}", "trigger_description", g_variant_new_string(trigger));
      g_variant_builder_add(&b, "(s@a{sv})", id, g_variant_builder_end(&out));
      g_free(key);
      g_variant_unref(props);
    }
    s->shortcuts = g_variant_ref_sink(g_variant_builder_end(&b));
  }
  g_variant_unref(taken);
  g_variant_unref(given);
  g_string_append(line, "}");
  emit_line(line->str);
  g_string_free(line, TRUE);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  /* The handle travels as a string, not as an object path, so a client must read it with type "s". */
  g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(s->path));
  /* Set right before answer(), which uses it up; setting it earlier would leave it standing after
     the "session exists" return. */
  delay_next_ms = session_delay_ms;
  answer(conn, inv, options, 0, g_variant_builder_end(&results));
  g_variant_unref(options);
}

/* Logs the request, then answers by mode: the given list becomes the session's, or with
   --plasma-5-27 the session's own list is returned, or with a non-zero --bind-response nothing is
   bound. */
static void bind_shortcuts(GDBusConnection* conn, const gchar* sender, GVariant* params, GDBusMethodInvocation* inv) {
  const char *path = NULL, *parent = NULL;
  GVariant *list = NULL, *options = NULL;
  /* The "&" strings are borrowed from params; the "@" values are new references, which is why list
     and options are released on both ways out. */
  g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &path, &list, &parent, &options);
  Session* s = session_for(path, sender);
  if (!s) {
    /* An unknown session fails the call itself: no Request is made and no Response follows. */
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no such session");
    g_variant_unref(list);
    g_variant_unref(options);
    return;
  }
  GString* line = g_string_new("{\"event\":\"bind\",\"session\":");
  json_str(line, path);
  g_string_append(line, ",\"parent_window\":");
  json_str(line, parent);
  g_string_append(line, ",\"shortcuts\":");
  /* Taken and logged before the mode is looked at, so a test sees what the client asked for even
     when the list is then ignored or refused. */
  GVariant* bound_list = g_variant_ref_sink(take_list(line, list));
  g_string_append(line, "}");
  emit_line(line->str);
  g_string_free(line, TRUE);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  if (bind_response == 0 && plasma_5_27) {
    /* The list is ignored; the answer is what the session registered at its creation. */
    g_variant_builder_add(&results, "{sv}", "shortcuts", s->shortcuts ? s->shortcuts : bound_list);
  } else if (bind_response == 0) {
    /* The new list replaces the old one instead of adding to it: after binding "quick" and then
       "shot", only "shot" can be pressed. */
    if (s->shortcuts) g_variant_unref(s->shortcuts);
    s->shortcuts = g_variant_ref(bound_list);
    g_variant_builder_add(&results, "{sv}", "shortcuts", bound_list);
  }
  /* The results and, where it was stored, the session hold references of their own by now. */
  g_variant_unref(bound_list);
  answer(conn, inv, options, bind_response, g_variant_builder_end(&results));
  g_variant_unref(list);
  g_variant_unref(options);
}

/* Unlike BindShortcuts, an unknown session is reported through the Response, with code 2. A
   session with nothing bound gets code 0 and no "shortcuts" entry. */
static void list_shortcuts(GDBusConnection* conn, const gchar* sender, GVariant* params, GDBusMethodInvocation* inv) {
  const char* path = NULL;
  GVariant* options = NULL;
  g_variant_get(params, "(&o@a{sv})", &path, &options);
  Session* s = session_for(path, sender);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  if (s && s->shortcuts) g_variant_builder_add(&results, "{sv}", "shortcuts", s->shortcuts);
  answer(conn, inv, options, s ? 0 : 2, g_variant_builder_end(&results));
  g_variant_unref(options);
}

/* Logs the request and answers it from the settings made by the options or by SetScreenshot. No
   picture is taken: the client is given the address of a file prepared by the test. */
static void screenshot(GDBusConnection* conn, GVariant* params, GDBusMethodInvocation* inv) {
  const char* parent = NULL;
  GVariant* options = NULL;
  gboolean interactive = FALSE;
  g_variant_get(params, "(&s@a{sv})", &parent, &options);
  /* Stays FALSE when the option is missing or not a boolean. */
  g_variant_lookup(options, "interactive", "b", &interactive);
  GString* line = g_string_new("{\"event\":\"screenshot\",\"parent_window\":");
  json_str(line, parent);
  g_string_append_printf(line, ",\"interactive\":%s,\"response\":%u}", interactive ? "true" : "false",
                         screenshot_response);
  emit_line(line->str);
  g_string_free(line, TRUE);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  if (screenshot_response == 0 && screenshot_file) {
    char* uri = g_filename_to_uri(screenshot_file, NULL, NULL);
    if (uri) g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
    g_free(uri);
  }
  /* Holding wins over the code, though the log line above still shows the configured one. */
  answer(conn, inv, options, screenshot_hold ? HOLD : screenshot_response, g_variant_builder_end(&results));
  g_variant_unref(options);
}

/* Sends the signal to the session's owner only. It comes from the portal's object; the session is
   named in the arguments. */
static void emit_shortcut(GDBusConnection* conn, Session* s, const char* member, const char* id) {
  /* Each event is 33 ms after the last, starting at 1033, so a client sees strictly rising times,
     as from a held key. */
  clock_ms += 33;
  g_dbus_connection_emit_signal(
      conn, s->owner, PORTAL_PATH, "org.freedesktop.portal.GlobalShortcuts", member,
      g_variant_new("(ost@a{sv})", s->path, id, clock_ms, g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)), NULL);
}

/* Carries out the test's commands. SetScreenshot comes first because it has no shortcut id; the
   others need a session that bound the id and fail with NotBound otherwise. */
static void test_call(GDBusConnection* conn, const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
  if (g_strcmp0(method, "SetScreenshot") == 0) {
    const char* path = NULL;
    /* Stays in force for later screenshots until it is set again; a request already being answered
       keeps its old result. */
    g_variant_get(params, "(u&s)", &screenshot_response, &path);
    g_free(screenshot_file);
    /* An empty path means no file, so a screenshot answered with 0 then carries no uri. */
    screenshot_file = path[0] ? g_strdup(path) : NULL;
    g_dbus_method_invocation_return_value(inv, NULL);
    return;
  }
  const char* id = NULL;
  guint repeats = 0;
  /* Only Activate has the second argument, and the format string must match the signature exactly. */
  if (g_strcmp0(method, "Activate") == 0)
    g_variant_get(params, "(&su)", &id, &repeats);
  else
    g_variant_get(params, "(&s)", &id);
  Session* s = session_binding(id);
  if (!s) {
    g_dbus_method_invocation_return_dbus_error(inv, "dev.tivli.TestPortal.NotBound", "no session bound this shortcut");
    return;
  }
  if (g_strcmp0(method, "Invoke") == 0) {
    g_dbus_connection_emit_signal(
        conn, s->owner, PORTAL_PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(ost@a{sv})", s->path, id, (guint64)0, g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)),
        NULL);
    g_dbus_method_invocation_return_value(inv, NULL);
    return;
  }
  if (g_strcmp0(method, "Release") != 0)
    for (guint k = 0; k <= (g_strcmp0(method, "Activate") == 0 ? repeats : 0); k++)
      emit_shortcut(conn, s, "Activated", id);
  /* Release and Activate end with the key going up; after Press it stays down until a Release. */
  if (g_strcmp0(method, "Press") != 0) emit_shortcut(conn, s, "Deactivated", id);
  g_dbus_method_invocation_return_value(inv, NULL);
}

/* A host application names itself before its other portal calls. */
static void register_app(GVariant* params, GDBusMethodInvocation* inv) {
  const char* app_id = NULL;
  /* NULL skips the options, which are not used. */
  g_variant_get(params, "(&s@a{sv})", &app_id, NULL);
  GString* line = g_string_new("{\"event\":\"register\",\"app_id\":");
  json_str(line, app_id);
  g_string_append(line, "}");
  emit_line(line->str);
  g_string_free(line, TRUE);
  g_dbus_method_invocation_return_value(inv, NULL);
}

/* The test interface is told apart by its name, the portal's own calls by method name alone, which
   works because those names do not repeat across the interfaces. GDBus checks method and argument
   types against the introspection data beforehand, so the handlers can unpack params without
   checking. */
static void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)path;
  (void)data;
  if (g_strcmp0(iface, "dev.tivli.TestPortal") == 0)
    test_call(conn, method, params, inv);
  else if (g_strcmp0(method, "Register") == 0)
    register_app(params, inv);
  else if (g_strcmp0(method, "CreateSession") == 0)
    create_session(conn, sender, params, inv);
  else if (g_strcmp0(method, "BindShortcuts") == 0)
    bind_shortcuts(conn, sender, params, inv);
  else if (g_strcmp0(method, "ListShortcuts") == 0)
    list_shortcuts(conn, sender, params, inv);
  else if (g_strcmp0(method, "Screenshot") == 0)
    screenshot(conn, params, inv);
  else
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

static GVariant* on_get(GDBusConnection* c, const gchar* s, const gchar* p, const gchar* iface, const gchar* prop,
                        GError** e, gpointer d) {
  (void)c;
  (void)s;
  (void)p;
  (void)prop;
  (void)e;
  (void)d;
  /* The portal interfaces exported with this handler have version as their only property: 2 for
     Screenshot, 1 for the others. */
  return g_variant_new_uint32(g_strcmp0(iface, "org.freedesktop.portal.Screenshot") == 0 ? 2 : 1);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* Runs before the name is requested, so clients that see the name find the objects in place. An
   interface turned off by an option is not exported at all, as on a desktop that lacks it. */
static void on_bus(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)name;
  (void)data;
  if (!no_shortcuts)
    g_dbus_connection_register_object(conn, PORTAL_PATH,
                                      g_dbus_node_info_lookup_interface(info, "org.freedesktop.portal.GlobalShortcuts"),
                                      &vtable, NULL, NULL, NULL);
  if (!no_screenshot)
    g_dbus_connection_register_object(conn, PORTAL_PATH,
                                      g_dbus_node_info_lookup_interface(info, "org.freedesktop.portal.Screenshot"),
                                      &vtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(conn, PORTAL_PATH, g_dbus_node_info_lookup_interface(info, "dev.tivli.TestPortal"),
                                    &vtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(conn, PORTAL_PATH,
                                    g_dbus_node_info_lookup_interface(info, "org.freedesktop.host.portal.Registry"),
                                    &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)conn;
  (void)name;
  (void)data;
  /* Sent only once the name is owned, so a test that waits for this line can start its client
     without a race. */
  emit_line("{\"event\":\"ready\"}");
}

/* Also called when the bus cannot be reached. Exiting makes the test fail at once instead of
   running against another portal that holds the name. */
static void on_lost(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)conn;
  (void)data;
  fprintf(stderr, "test_portal: could not own %s\n", name);
  exit(1);
}

int main(int argc, char** argv) {
  /* An option with a value counts only if an argument follows it; a trailing "--log" therefore
     ends up as unknown and exits with 2. */
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-global-shortcuts") == 0)
      no_shortcuts = TRUE;
    else if (strcmp(argv[i], "--no-screenshot") == 0)
      no_screenshot = TRUE;
    else if (strcmp(argv[i], "--screenshot-hold") == 0)
      screenshot_hold = TRUE;
    else if (strcmp(argv[i], "--early-response") == 0)
      early_response = TRUE;
    else if (strcmp(argv[i], "--session-delay") == 0 && i + 1 < argc)
      session_delay_ms = (guint)atoi(argv[++i]);
    else if (strcmp(argv[i], "--plasma-5-27") == 0)
      plasma_5_27 = TRUE;
    else if (strcmp(argv[i], "--screenshot-response") == 0 && i + 1 < argc)
      screenshot_response = (guint)atoi(argv[++i]);
    else if (strcmp(argv[i], "--bind-response") == 0 && i + 1 < argc)
      bind_response = (guint)atoi(argv[++i]);
    else if (strcmp(argv[i], "--screenshot-file") == 0 && i + 1 < argc)
      screenshot_file = g_strdup(argv[++i]);
    else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc)
      log_file = fopen(argv[++i], "a");
    else {
      fprintf(stderr, "test_portal: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  /* Must be ready before the main loop runs: on_bus, create_session and answer() look up their
     interfaces in it, and it is kept until the process ends. */
  info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
