/*
 * Binds global shortcuts through the desktop portal and reports their presses. bind_list converts
 * the accelerators, closes the previous session, then chains CreateSession and BindShortcuts,
 * filling one BindReport on the way; Impl::on_signal later matches the portal's signals against
 * what was bound. The state lives in a shared Impl, so answers still in flight can outlast the
 * PortalGlobalShortcuts object. A generation number, raised by bind, probe, unbind and the
 * destructor, lets late answers see that they have been overtaken. Apart from the arrival stamps,
 * the state has no lock and belongs to the thread that runs the main context captured at
 * construction.
 */
#include "linux_desktop/portal_shortcuts.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "accelerator/accelerator.h"
#include "linux_desktop/portal_request.h"
#include "linux_desktop/portal_trigger.h"
#include "linux_desktop/repeat_gate.h"

namespace tivli::linux_desktop {

namespace {

constexpr const char* kShortcutsIface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kSessionIface = "org.freedesktop.portal.Session";

bool is_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// A string or object path entry of a vardict.
std::string lookup_text(GVariant* dict, const char* key) {
  if (!dict) return {};
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (!v) return {};
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

// Steady, so changes of the wall clock do not distort the time between two presses.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Closes a portal session; `then` (if any) runs once the portal has answered.
void close_then(GDBusConnection* conn, const std::string& handle, std::function<void()> then) {
  GAsyncReadyCallback done = nullptr;
  gpointer data = nullptr;
  if (then) {
    done = [](GObject* source, GAsyncResult* res, gpointer p) {
      std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(p));
      // A failed close is ignored and `then` still runs, so a session the portal no longer knows
      // does not block the next bind.
      if (GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr)) g_variant_unref(r);
      (*fn)();
    };
    data = new std::function<void()>(std::move(then));
  }
  g_dbus_connection_call(conn, kPortalBusName, handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
}

// Runs `fn` from an idle source on `ctx`, so not before the caller returns to its loop. The
// destroy notify frees the box, also when the source is dropped without running.
void post(GMainContext* ctx, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* src = g_idle_source_new();
  g_source_set_callback(
      src,
      [](gpointer p) {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  g_source_attach(src, ctx);
  g_source_unref(src);
}

}  // namespace

struct PortalGlobalShortcuts::Impl {
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  ActivatedHandler on_activated;
  std::string session;
  // Each request remembers the value it started with; a different value on its answer means it was
  // overtaken or unbound.
  uint64_t generation = 0;
  std::string session_token;
  std::vector<PortalShortcut> bound;
  // A CreateSession in flight: the next one (same handle) waits for its answer and its close.
  bool creating = false;
  // Room for one: a later bind replaces the one waiting, whose `done` then does not run. It holds
  // a reference to this Impl, a cycle that on_session breaks by moving it out.
  std::function<void()> after_create;
  RepeatGate gate;
  std::vector<guint> subscriptions;
  // When each Activated arrived, by sender, oldest first: stamped on GDBus's own thread, so
  // repeats handled late (a busy main loop) still count as the hold they were.
  std::mutex arrivals_lock;
  std::deque<std::pair<std::string, int64_t>> arrivals;
  guint filter = 0;
  bool alive = true;

  ~Impl() {
    if (filter) g_dbus_connection_remove_filter(conn, filter);
    for (guint id : subscriptions) g_dbus_connection_signal_unsubscribe(conn, id);
    g_clear_object(&conn);
    if (ctx) g_main_context_unref(ctx);
  }

  // Closes the session; `then` runs once the portal has answered the close (at once without a
  // session). The next session reuses the handle, so it must not be asked for before.
  void close_session(std::function<void()> then = {}) {
    gate.clear();
    bound.clear();
    if (session.empty() || !conn) {
      // Posted rather than called, so `then` runs after the caller has returned in this case too.
      if (then) post(ctx, std::move(then));
      return;
    }
    close_then(conn, session, std::move(then));
    // Cleared without waiting for the answer, so late signals for the old handle no longer match.
    session.clear();
  }

  // When the oldest Activated of `sender` not yet handled arrived.
  std::optional<int64_t> arrival(const char* sender) {
    std::lock_guard guard(arrivals_lock);
    // Drops the stamps it passes over. With (":1.5", 100) and (":1.9", 140) queued, a call for
    // ":1.9" returns 140 and leaves the queue empty: the filter stamps a signal whoever sent it,
    // while the subscriptions deliver the portal's alone.
    while (!arrivals.empty()) {
      auto [from, at] = arrivals.front();
      arrivals.pop_front();
      if (from == (sender ? sender : "")) return at;
    }
    return std::nullopt;
  }

  void on_signal(const char* sender, const char* path, const char* member, GVariant* params) {
    // Taken before the checks below, so that an Activated they reject still uses up its stamp and
    // the next one does not get an older time.
    const std::optional<int64_t> at = g_strcmp0(member, "Activated") == 0 ? arrival(sender) : std::optional<int64_t>();
    if (!alive) return;
    // Handled ahead of the type check, as Closed does not carry the (osta{sv}) tuple.
    if (g_strcmp0(member, "Closed") == 0) {
      // The desktop ended the session (the user revoked it): nothing is bound any more.
      if (path && session == path) {
        session.clear();
        bound.clear();
        gate.clear();
      }
      return;
    }
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* handle = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(params, "(&o&st@a{sv})", &handle, &id, &timestamp, nullptr);
    if (session.empty() || session != handle) return;
    if (g_strcmp0(member, "Deactivated") == 0) {
      gate.release(id);
      return;
    }
    const PortalShortcut* hit = nullptr;
    for (const auto& s : bound) {
      if (s.id == id) hit = &s;
    }
    if (!hit || !gate.press(id, std::nullopt, at)) return;  // unknown, or a repeat while held
    if (on_activated) {
      const PortalShortcut copy = *hit;  // the handler may rebind
      on_activated(copy);
    }
  }
};

PortalGlobalShortcuts::PortalGlobalShortcuts(ActivatedHandler on_activated, GDBusConnection* conn,
                                             std::string session_token)
    : impl_(std::make_shared<Impl>()) {
  using ImplRef = std::shared_ptr<Impl>;
  impl_->on_activated = std::move(on_activated);
  impl_->session_token = std::move(session_token);
  // The constructing thread's default context; GDBus delivers the signals subscribed below there
  // too.
  impl_->ctx = g_main_context_ref_thread_default();
  if (conn) {
    impl_->conn = G_DBUS_CONNECTION(g_object_ref(conn));
  } else {
    impl_->conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }
  if (!impl_->conn) return;
  auto subscribe = [this](const char* iface, const char* member) {
    // No object path is given because session handles come and go; on_signal compares the handle
    // itself.
    const guint id = g_dbus_connection_signal_subscribe(
        impl_->conn, kPortalBusName, iface, member, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar* member,
           GVariant* params, gpointer data) {
          // A copy, so Impl survives a handler that destroys the PortalGlobalShortcuts object.
          ImplRef impl = *static_cast<ImplRef*>(data);
          impl->on_signal(sender, path, member, params);
        },
        new ImplRef(impl_), [](gpointer p) { delete static_cast<ImplRef*>(p); });
    impl_->subscriptions.push_back(id);
  };
  // Installed ahead of the subscriptions, so that a delivered Activated has been stamped first. It
  // runs on GDBus's worker thread and has to return the message, because returning null would drop
  // it before dispatch.
  impl_->filter = g_dbus_connection_add_filter(
      impl_->conn,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_SIGNAL &&
            g_strcmp0(g_dbus_message_get_interface(message), kShortcutsIface) == 0 &&
            g_strcmp0(g_dbus_message_get_member(message), "Activated") == 0) {
          Impl& impl = **static_cast<ImplRef*>(data);
          const char* sender = g_dbus_message_get_sender(message);
          std::lock_guard guard(impl.arrivals_lock);
          impl.arrivals.emplace_back(sender ? sender : "", steady_ms());
          if (impl.arrivals.size() > 64) impl.arrivals.pop_front();
        }
        return message;
      },
      new ImplRef(impl_), [](gpointer p) { delete static_cast<ImplRef*>(p); });
  subscribe(kShortcutsIface, "Activated");
  subscribe(kShortcutsIface, "Deactivated");
  subscribe(kSessionIface, "Closed");
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // Set first, as callbacks still in flight hold Impl and check this before acting.
  impl_->alive = false;
  if (impl_->filter) g_dbus_connection_remove_filter(impl_->conn, impl_->filter);
  impl_->filter = 0;
  ++impl_->generation;
  // A session still being opened is not known here; on_session closes it when its answer comes.
  impl_->close_session();
  for (guint id : impl_->subscriptions) g_dbus_connection_signal_unsubscribe(impl_->conn, id);
  impl_->subscriptions.clear();
}

Result<uint32_t> PortalGlobalShortcuts::available() {
  if (!impl_->conn) return fail("oturum veri yoluna bağlanılamadı");
  auto version = portal_interface_version(impl_->conn, kShortcutsIface);
  if (!version) return fail("masaüstü portalı genel kısayol sunmuyor (" + version.error() + ")");
  return version;
}

std::string PortalGlobalShortcuts::session_handle() const { return impl_->session; }

void PortalGlobalShortcuts::unbind() {
  // An answer still on its way now finds a different number, so it binds nothing and reports
  // nothing.
  ++impl_->generation;
  impl_->close_session();
}

// The list as both CreateSession (KDE Plasma 5.27 registers only these) and BindShortcuts
// (later desktops) take it.
static GVariant* shortcut_list(const std::vector<std::pair<PortalShortcut, std::string>>& to_send) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& [s, trigger] : to_send) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    if (!trigger.empty())
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&props));
  }
  return g_variant_builder_end(&list);
}

void PortalGlobalShortcuts::bind(std::vector<PortalShortcut> shortcuts, std::function<void(BindReport)> done) {
  bind_list(std::move(shortcuts), false, std::move(done));
}

void PortalGlobalShortcuts::probe(std::function<void(Result<void>)> done) {
  // Goes the full way of a real bind with one keyless entry, so it also replaces the session that
  // is open and the shortcuts bound in it.
  bind_list({{"probe", "Tivli tanılama denemesi", ""}}, true, [done = std::move(done)](BindReport report) {
    if (!done) return;
    if (report.outcomes.empty()) return done(fail("masaüstü yanıt vermedi"));
    const auto& trigger = report.outcomes.front().trigger;
    done(trigger ? ok() : trigger.failure());
  });
}

void PortalGlobalShortcuts::bind_list(std::vector<PortalShortcut> shortcuts, bool keyless,
                                      std::function<void(BindReport)> done) {
  const uint64_t gen = ++impl_->generation;

  // Convert first: what cannot be a trigger, or repeats an earlier combination, is refused here.
  auto report = std::make_shared<BindReport>();
  std::vector<std::pair<PortalShortcut, std::string>> to_send;  // shortcut, trigger
  // For inputs A (fine), B (refused) and C (fine), the outcomes are 0, 1 and 2 and this holds {0,
  // 2}: to_send[1] is C and reports to outcomes[2].
  std::vector<size_t> sent_outcome;                             // outcome index of each sent one
  std::set<std::string> triggers;
  for (auto& s : shortcuts) {
    if (is_blank(s.accelerator) && !keyless) continue;
    auto trigger = keyless ? Result<std::string>(std::string()) : portal_trigger(std::string_view(s.accelerator));
    // Compares the converted triggers, so two spellings that convert to the same trigger clash;
    // the first in the list keeps it.
    if (trigger && !triggers.insert(*trigger).second) {
      const auto parsed = shortcuts::parse_accelerator(s.accelerator, shortcuts::Use::Global);
      trigger = fail((parsed ? shortcuts::to_string(*parsed) : s.accelerator) + " bu uygulamada zaten kayıtlı");
    }
    if (trigger) {
      sent_outcome.push_back(report->outcomes.size());
      to_send.emplace_back(s, *trigger);
    }
    report->outcomes.push_back(ShortcutOutcome{s, std::move(trigger)});
  }

  // Moves the report out, so a run of bind_list must reach this at most once.
  auto finish = [done = std::move(done), report] {
    if (done) done(std::move(*report));
  };
  auto fail_sent = [report, sent_outcome](const std::string& why) {
    for (size_t i : sent_outcome) report->outcomes[i].trigger = fail(why);
  };

  // A list with nothing to send still closes the old session, so clearing the accelerators ends
  // the earlier bindings. `done` is posted, so it does not run inside bind.
  if (to_send.empty() || !impl_->conn) {
    impl_->close_session();
    if (!to_send.empty()) fail_sent("oturum veri yoluna bağlanılamadı");
    post(impl_->ctx, finish);
    return;
  }

  // The callbacks capture this instead of `this`, which may be gone when they run.
  std::shared_ptr<Impl> impl = impl_;
  // A fixed token: the desktop names its record of the shortcuts after it, so the user's changes
  // there outlast this launch.
  const std::string session_token = impl_->session_token;
  auto on_session = [impl, gen, to_send, sent_outcome, report, finish, fail_sent](Result<PortalResponse> r) {
    impl->creating = false;
    const bool current = impl->alive && impl->generation == gen;
    std::string handle;
    if (r && r->code == 0) handle = lookup_text(r->results, "session_handle");
    if (!current) {
      // Overtaken: a session that opened meanwhile is closed again, nothing is reported, and the
      // bind that overtook it goes on.
      std::function<void()> next = std::move(impl->after_create);
      // A moved-from function is in an unspecified state, so it is emptied explicitly.
      impl->after_create = nullptr;
      if (!handle.empty())
        close_then(impl->conn, handle, std::move(next));
      else if (next)
        next();
      return;
    }
    if (!r) {
      report->portal_failed = true;
      fail_sent("genel kısayol portalı kullanılamıyor: " + r.error());
      finish();
      return;
    }
    // Code 1 is the user's refusal and does not count as a portal failure. Success without a
    // handle does: code 0 and an empty handle set portal_failed and report "yanıt 0".
    if (r->code != 0 || handle.empty()) {
      report->portal_failed = r->code != 1;
      fail_sent(r->code == 1 ? std::string("kısayol oturumu kullanıcı tarafından reddedildi")
                             : "genel kısayol portalı oturum açmadı (yanıt " + std::to_string(r->code) + ")");
      finish();
      return;
    }
    // Known before BindShortcuts goes out, so a bind or unbind during the wait can close it.
    impl->session = handle;

    auto on_bound = [impl, gen, to_send, sent_outcome, report, finish, fail_sent](Result<PortalResponse> b) {
      // Whoever raised the generation has already closed this session, so there is nothing to
      // undo.
      if (!impl->alive || impl->generation != gen) return;
      if (!b) {
        report->portal_failed = true;
        fail_sent("kısayollar bağlanamadı: " + b.error());
        finish();
        return;
      }
      if (b->code != 0) {
        report->portal_failed = b->code != 1;
        fail_sent(b->code == 1 ? std::string("kullanıcı kısayolları onaylamadı")
                               : "kısayollar bağlanamadı (yanıt " + std::to_string(b->code) + ")");
        finish();
        return;
      }
      // The answer lists what the desktop bound, each with its own description of the trigger.
      GVariant* list =
          b->results ? g_variant_lookup_value(b->results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
      for (size_t k = 0; k < to_send.size(); ++k) {
        const PortalShortcut& s = to_send[k].first;
        auto& outcome = report->outcomes[sent_outcome[k]];
        // Success without a list is taken as everything bound, with no description to show.
        if (!list) {
          outcome.trigger = std::string();
          outcome.acts = true;
          impl->bound.push_back(s);
          continue;
        }
        bool found = false;
        std::string description;
        GVariantIter iter;
        g_variant_iter_init(&iter, list);
        const gchar* id = nullptr;
        GVariant* props = nullptr;
        // `props` is a new reference on each step and is released even for other ids. The loop
        // goes on to the end, and `found` keeps the first match.
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
          if (!found && s.id == id) {
            found = true;
            description = lookup_text(props, "trigger_description");
          }
          g_variant_unref(props);
        }
        if (found) {
          outcome.trigger = description;
          outcome.acts = true;
          impl->bound.push_back(s);
          // Bound, but to another combination (KDE keeps the one its record already holds): it
          // acts, yet the settings' combination does not; say so rather than claim it.
          const auto asked = shortcuts::parse_accelerator(s.accelerator, shortcuts::Use::Global);
          // A description that parse_accelerator cannot read leaves this empty, and the entry then
          // stays a success with the desktop's text. If Ctrl+Alt+P was asked and Ctrl+Alt+O is
          // given, the trigger becomes a failure while `acts` stays true.
          const auto given = shortcuts::parse_accelerator(description, shortcuts::Use::Global);
          if (asked && given && !(*asked == *given))
            outcome.trigger = fail("masaüstü bu işlemi " + shortcuts::to_string(*given) +
                                   " ile çalıştırıyor; değiştirmek için masaüstünün kısayol ayarları");
        } else {
          outcome.trigger = fail("masaüstü bu kısayolu bağlamadı");
        }
      }
      if (list) g_variant_unref(list);
      finish();
    };

    call_portal_request(
        impl->conn, kShortcutsIface, "BindShortcuts",
        [handle, to_send](const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          return g_variant_new("(o@a(sa{sv})s@a{sv})", handle.c_str(), shortcut_list(to_send), "",
                               g_variant_builder_end(&options));
        },
        on_bound);
  };

  auto start = [impl, gen, session_token, to_send, on_session] {
    impl->close_session([impl, gen, session_token, to_send, on_session] {
      // Checked again because another bind or unbind may have come while the close was pending.
      if (!impl->alive || impl->generation != gen) return;
      impl->creating = true;
      call_portal_request(
          impl->conn, kShortcutsIface, "CreateSession",
          [session_token, to_send](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token.c_str()));
            g_variant_builder_add(&options, "{sv}", "shortcuts", shortcut_list(to_send));
            return g_variant_new("(@a{sv})", g_variant_builder_end(&options));
          },
          on_session);
    });
  };
  // For example, bind 1 is waiting for CreateSession, bind 2 parks its start here and bind 3
  // replaces it. When the answer to 1 arrives, 1 is not 3, so on_session closes that session and
  // runs the start of bind 3.
  if (impl_->creating) {
    impl_->close_session();
    impl_->after_create = std::move(start);
  } else {
    start();
  }
}

}  // namespace tivli::linux_desktop
