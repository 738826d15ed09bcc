/* A minimal StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the session
 * bus, accepts item registrations and prints each as "item <bus-name> <object-path>".
 * With --no-host it reports no tray host until one registers (RegisterStatusNotifierHost). */
#include <gio/gio.h>
#include <stdio.h>

/* Stands in for the desktop's tray registry, so that a program's tray icon can be tested without a
   real panel. main() sets the host flag and the item list, then asks for the bus name; on_bus
   exports the object, on_name prints "ready", and from then on on_call and on_get serve clients
   from the main loop. Both handlers share items and host_registered: registrations change them and
   property reads report them. */
static const char* introspection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* Owns its strings, each a bus name followed directly by an object path, in order of registration;
   a repeated registration is listed again. */
static GPtrArray* items;
static gboolean host_registered = TRUE;

static void on_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)path;
  (void)iface;
  (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = NULL;
    g_variant_get(params, "(&s)", &arg);
    /* Items register either with their object path or with a bus name. */
    gchar* entry = arg[0] == '/' ? g_strdup_printf("%s%s", sender, arg) : g_strdup_printf("%s/StatusNotifierItem", arg);
    g_ptr_array_add(items, entry);
    printf("item %s %s\n", arg[0] == '/' ? sender : arg, arg[0] == '/' ? arg : "/StatusNotifierItem");
    /* Without the flush a test reading through a pipe would see the line only once the buffer
       fills. */
    fflush(stdout);
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
  } else if (g_strcmp0(method, "RegisterStatusNotifierHost") == 0 && !host_registered) {
    /* Set before the signals go out, so a client that reads the property on hearing them already
       gets TRUE. A later host registration skips this branch and is merely acknowledged. */
    host_registered = TRUE;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE));
    /* Announced in two ways, as a property change and as the watcher's own signal, since a client
       may listen for either. */
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.kde.StatusNotifierWatcher", &changed, NULL), NULL);
    g_dbus_connection_emit_signal(conn, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierHostRegistered", NULL, NULL);
  }
  g_dbus_method_invocation_return_value(inv, NULL);
}

static GVariant* on_get(GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i, const gchar* prop,
                        GError** e, gpointer d) {
  (void)c;
  (void)s;
  (void)p;
  (void)i;
  (void)e;
  (void)d;
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host_registered);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* The one declared property left is RegisteredStatusNotifierItems; with no items the builder,
     opened with type "as", still yields a valid empty array. */
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint k = 0; k < items->len; k++) g_variant_builder_add(&b, "s", (const char*)items->pdata[k]);
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* GIO calls this before it requests the name, so the object is already exported when clients see
   the watcher appear. */
static void on_bus(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, data, NULL, NULL);
}

static void on_name(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)conn;
  (void)data;
  printf("ready %s\n", name);
  fflush(stdout);
}

int main(int argc, char** argv) {
  /* Must be settled before the main loop starts, as clients may read the property at once. */
  if (argc > 1 && g_strcmp0(argv[1], "--no-host") == 0) host_registered = FALSE;
  items = g_ptr_array_new_with_free_func(g_free);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
