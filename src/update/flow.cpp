/*
 * Runs an update from check to restart for three callers: a periodic task, the menu and the page
 * commands. Each starts with obtain_and_check, then rules out a package-managed installation, a
 * failed check, no update and a refused installation, in that order, before anything is
 * downloaded. The task and the menu share update_flow, which logs and asks the user; the page
 * commands return an Answer instead. install_update_hooks ties them all to one updater factory,
 * which is called anew for each check.
 */
#include "update/flow.h"

#include "app/app.h"
#include "config/manifest.h"
#include "log/log.h"
#include "update/http.h"
#include "util/text.h"

namespace tivli::update {
namespace {

constexpr const char* kLogPrefix = "güncelleme denetimi: ";

// What a check found out, before anything is offered.
struct Checked {
  std::unique_ptr<Updater> updater;
  Installation installation;
  // Starts as a success holding no update, the same value as being up to date, so callers have to
  // test managed() before they read it.
  Result<std::optional<Update>> update = std::optional<Update>{};
};

// A package-managed installation is not checked: it never asks the update server.
Checked obtain_and_check(const UpdaterFactory& factory) {
  Checked c;
  auto updater = factory();
  // Without an updater the factory's error takes the place of the check result, so callers handle
  // both kinds of failure with one test.
  if (!updater) {
    c.update = updater.failure();
    return c;
  }
  c.updater = std::move(updater).value();
  c.installation = c.updater->installation();
  if (c.installation.kind != Installation::PackageManaged) c.update = c.updater->check();
  return c;
}

// The updater test matters: after a failed factory `installation` holds only its defaults and says
// nothing about the real one.
bool managed(const Checked& c) { return c.updater && c.installation.kind == Installation::PackageManaged; }
bool blocked(const Checked& c) { return c.installation.kind == Installation::Refused; }

// Installs, then restarts.
Result<void> install_and_restart(App& app, const Updater& updater, const Update& update) {
  if (auto s = updater.download_and_install(update); !s) return s;
  app.shell().restart();
  return ok();
}

Error package_managed() { return fail(ErrorKind::Unavailable, std::string(kPackageManagedText)); }

shell::MessageDialog offer_dialog(const Update& u) {
  shell::MessageDialog d;
  d.title = "Yeni sürüm";
  d.message = offer_message(u.version, u.notes);
  d.kind = shell::DialogKind::Info;
  d.buttons = std::make_pair(std::string("Şimdi güncelle"), std::string("Sonra"));
  return d;
}

}  // namespace

std::string blocked_message(const std::string& version, const std::string& why) {
  return "Tivli " + version + " hazır, ancak bu kurulum güncellenemez: " + why;
}

std::string offer_message(const std::string& version, const std::optional<std::string>& notes) {
  if (!notes || util::is_blank(*notes)) return "Tivli " + version + " hazır. Şimdi kurulup yeniden başlatılsın mı?";
  return "Tivli " + version + " hazır.\n\n" + *notes + "\n\nŞimdi kurulup yeniden başlatılsın mı?";
}

FlowOutcome update_flow(App& app, const UpdaterFactory& factory) {
  auto c = obtain_and_check(factory);
  if (managed(c)) return {FlowOutcome::Managed, {}, {}};
  auto& r = c.update;
  if (!r) {
    log_line(app, kLogPrefix + std::string("HATA ") + r.error());
    return {FlowOutcome::Failed, r.error(), {}};
  }
  if (!r->has_value()) {
    log_line(app, kLogPrefix + std::string("güncel"));
    return {FlowOutcome::NoUpdate, {}, {}};
  }
  // The first dereference unwraps the Result, the second the optional. A value here can only have
  // come from c.updater->check(), so the updater dereferenced for the install below is set.
  const Update& update = **r;
  log_line(app, kLogPrefix + std::string("yeni sürüm ") + update.version);
  // Offering what cannot be installed would end in a failure after the user agreed.
  if (blocked(c)) return {FlowOutcome::Blocked, c.installation.text, update.version};
  // Declining gives the same Offered outcome as accepting, so menu_check stays silent either way.
  if (!app.shell().message_dialog(offer_dialog(update))) return {FlowOutcome::Offered, {}, {}};
  if (auto done = install_and_restart(app, *c.updater, update); !done) return {FlowOutcome::Failed, done.error(), {}};
  return {FlowOutcome::Offered, {}, {}};
}

void update_check_task(App& app, const UpdaterFactory& factory, const std::function<bool()>& keep_going) {
  // A wait cut short means the application is quitting: no check starts after that.
  if (!app.shell().sleep_for(kFirstCheckDelay)) return;
  while (keep_going()) {
    // The log line is all that is kept; a package manager's installation has nothing to check.
    if (update_flow(app, factory).kind == FlowOutcome::Managed) return;
    // The interval counts from the end of a flow, including the time its dialog stays open: a
    // first check that starts at 8 s and takes 40 s puts the next one at 21648 s.
    if (!app.shell().sleep_for(kCheckInterval)) return;
  }
}

void menu_check(App& app, const UpdaterFactory& factory, const std::string& running_version) {
  auto outcome = update_flow(app, factory);
  shell::MessageDialog d;
  d.title = "Güncelleme";
  switch (outcome.kind) {
    case FlowOutcome::Offered: return;  // the offer dialog has been shown
    case FlowOutcome::NoUpdate:
      d.kind = shell::DialogKind::Info;
      d.message = "Tivli " + running_version + " güncel.";
      break;
    case FlowOutcome::Managed:
      d.kind = shell::DialogKind::Info;
      d.message =
          "Tivli " + running_version + " paket yöneticisiyle kuruldu; yeni sürümleri de paket yöneticisi kurar.";
      break;
    case FlowOutcome::Blocked:
      d.kind = shell::DialogKind::Warning;
      // For Blocked, `error` carries the installation's reason, not the error of a failed check.
      d.message = blocked_message(outcome.version, outcome.error);
      break;
    case FlowOutcome::Failed:
      d.kind = shell::DialogKind::Warning;
      // An empty text would leave the sentence hanging.
      d.message =
          "Güncelleme denetlenemedi: " + (outcome.error.empty() ? std::string("bilinmeyen hata") : outcome.error);
      break;
  }
  (void)app.shell().message_dialog(d);
}

// Takes no App, so it neither logs nor asks the user; the whole outcome travels in the Answer.
Answer check_update(const UpdaterFactory& factory) {
  auto c = obtain_and_check(factory);
  if (managed(c)) return package_managed();
  auto& r = c.update;
  if (!r) return r.failure();
  if (!r->has_value()) return no_value();
  const Update& u = **r;
  if (blocked(c)) return fail(ErrorKind::Refused, blocked_message(u.version, c.installation.text));
  // Version and notes are free text, so both are escaped as JSON literals. Absent notes give
  // {"version":"1.4.0","notes":null}.
  std::string json = "{\"version\":" + util::json_string_literal(u.version) +
                     ",\"notes\":" + (u.notes ? util::json_string_literal(*u.notes) : std::string("null")) + "}";
  return json_value(std::move(json));
}

// Checks afresh instead of relying on an earlier check_update, so it installs whatever is offered
// at this moment, and it shows no dialog to confirm it.
Answer install_update(App& app, const UpdaterFactory& factory) {
  auto c = obtain_and_check(factory);
  if (managed(c)) return package_managed();
  auto& r = c.update;
  if (!r) return r.failure();
  if (!r->has_value()) return no_value();
  if (blocked(c)) return fail(ErrorKind::Refused, blocked_message((*r)->version, c.installation.text));
  if (auto done = install_and_restart(app, *c.updater, **r); !done) return done.failure();
  return no_value();  // only reached when the shell could not restart
}

UpdaterFactory default_updater_factory() {
  return []() -> Result<std::unique_ptr<Updater>> {
    UpdaterConfig c;
    // Testing the first character keeps an empty endpoint string out of the list.
    if (*config::kUpdateEndpoint) c.endpoints.push_back(config::kUpdateEndpoint);
    c.public_key = config::kUpdatePublicKey;
    c.current_version = config::kVersion;
    c.identifier = config::kIdentifier;
    // Outside an installation (a build tree) checks still work; installing refuses.
    if (auto layout = layout_of_running_executable())
      c.layout = std::move(layout).value();
    else
      c.layout_problem = layout.error();
    return make_updater(std::move(c));
  };
}

void clean_up_interrupted_updates() {
  InstallLayout layout;
  // If the layout cannot be determined, a default-constructed one is passed on, and the temporary
  // directory is still handed over for cleaning.
  if (auto l = layout_of_running_executable()) layout = std::move(l).value();
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  clean_update_leftovers(layout, config::kIdentifier, temp);
}

void install_update_hooks(App& app) {
  // Comes before the hooks are set, so the clean-up cannot touch files of an update started
  // through them.
  clean_up_interrupted_updates();
  install_update_hooks(app, default_updater_factory());
}

void install_update_hooks(App& app, UpdaterFactory factory) {
  // The four closures outlive this call and share ownership of one factory, so it lives as long as
  // the last hook that uses it.
  auto f = std::make_shared<UpdaterFactory>(std::move(factory));
  app.updates.check_update = [f](App&) { return check_update(*f); };
  app.updates.install_update = [f](App& a) { return install_update(a, *f); };
  app.updates.menu_check = [f](App& a) { menu_check(a, *f, config::kVersion); };
  // Once the app is quitting no check starts, even one whose wait was not cut short.
  app.updates.check_task = [f](App& a) { update_check_task(a, *f, [] { return !transfers_aborted(); }); };
}

}  // namespace tivli::update
