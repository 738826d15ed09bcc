#include "screenshot/screenshot.h"

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/app.h"
#include "log/log.h"
#include "quick/quick.h"
#include "util/text.h"
#include "windows/windows.h"

namespace tivli {
namespace {

constexpr const char* kToolFailure = "screencapture çalıştırılamadı: ";
constexpr const char* kToolsLookedFor =
    "ekran görüntüsü aracı bulunamadı (screencapture, gnome-screenshot, spectacle, maim, scrot, grim+slurp, import)";

}  // namespace

std::string png_data_url(std::string_view bytes) { return image_data_url("image/png", bytes); }

std::string image_data_url(std::string_view mime, std::string_view bytes) {
  // Only a picture type names the data; anything else goes out as PNG, what the pages expect.
  std::string out = "data:" + std::string(mime.rfind("image/", 0) == 0 ? mime : "image/png") + ";base64,";
  const size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string b64(len, '\0');
  sodium_bin2base64(b64.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(len - 1);  // drop the terminating NUL
  return out + b64;
}

std::optional<CaptureCommand> find_capture_tool(shell::Shell& sh, const std::string& file) {
  if (auto p = sh.find_program("screencapture")) return CaptureCommand{*p, {"-i", "-x", "-t", "png", file}};
  if (auto p = sh.find_program("gnome-screenshot")) return CaptureCommand{*p, {"-a", "-f", file}};
  if (auto p = sh.find_program("spectacle")) return CaptureCommand{*p, {"-r", "-b", "-n", "-o", file}};
  if (auto p = sh.find_program("maim")) return CaptureCommand{*p, {"-s", file}};
  if (auto p = sh.find_program("scrot")) return CaptureCommand{*p, {"-s", file}};
  if (sh.find_program("grim") && sh.find_program("slurp")) {
    // The region comes from slurp; the file name travels as a positional argument, never as code.
    return CaptureCommand{"/bin/sh", {"-c", "g=$(slurp) || exit 1; exec grim -g \"$g\" \"$1\"", "sh", file}};
  }
  if (auto p = sh.find_program("import")) return CaptureCommand{*p, {file}};
  return std::nullopt;
}

namespace {
Error cancelled() { return fail(ErrorKind::Cancelled, kCancelled); }

// The desktop's own screenshot service; nullopt when this desktop has none.
std::optional<Result<std::string>> desktop_capture(shell::Shell& sh) {
  auto c = sh.desktop_capture();
  if (c) {
    if (c->bytes.empty()) return cancelled();
    return image_data_url(c->mime, c->bytes);
  }
  switch (c.kind()) {
    case ErrorKind::Unavailable: return std::nullopt;
    case ErrorKind::Cancelled: return cancelled();
    default: return fail(c.error().empty() ? std::string("ekran görüntüsü alınamadı") : c.error());
  }
}
}  // namespace

namespace {
// Two pickers on one screen would only confuse the user; the second request is refused.
std::atomic<bool> g_capturing{false};

Result<std::string> capture_now(App& app);
}  // namespace

Result<std::string> capture_screen(App& app) {
  if (g_capturing.exchange(true)) return fail(ErrorKind::Refused, kCaptureBusy);
  struct Release {
    ~Release() { g_capturing = false; }
  } release;
  return capture_now(app);
}

namespace {
Result<std::string> capture_now(App& app) {
  auto& sh = app.shell();
  if (auto r = desktop_capture(sh)) return std::move(*r);
  const auto dir = sh.cache_dir();
  if (!dir) return fail("önbellek dizini bulunamadı");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  const auto file = *dir / ("capture-" + std::to_string(ms < 0 ? 0 : ms) + ".png");
  std::filesystem::remove(file, ec);

  const auto tool = find_capture_tool(sh, file.string());
  if (!tool) return fail(ErrorKind::Unavailable, std::string(kToolFailure) + kToolsLookedFor);
  const auto result = sh.run_process(tool->program, tool->args);
  if (!result) return fail(kToolFailure + result.error());
  if (result->exit_code != 0) return cancelled();

  std::ifstream in(file, std::ios::binary);
  if (!in) return cancelled();
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool read_ok = !in.bad();
  in.close();
  std::filesystem::remove(file, ec);
  if (!read_ok || bytes.empty()) return cancelled();
  return png_data_url(bytes);
}
}  // namespace

namespace {
// The picture (or why there is none) to the main window's page.
void hand_to_chat(App& app, const Result<std::string>& r) {
  log_line(app, "ekran görüntüsü: " + (r ? std::to_string(r->size()) + " bayt" : r.error()));
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  // Nothing taken, or the user is still busy with the other capture: leave the window as it is.
  if (!r && (r.kind() == ErrorKind::Cancelled || r.kind() == ErrorKind::Refused)) return;
  auto toast = [](std::string_view text) {
    return "window.__tivliDesktop && window.__tivliDesktop.toast(" + util::json_string_literal(text) + ")";
  };
  if (!r) {
    (void)sh.eval(kMainLabel, toast(r.error()));
  } else {
    auto picture = user_data("attachImage", nlohmann::json::array({*r}));
    sh.deliver(kMainLabel, std::move(picture), [&app, toast](shell::Delivered outcome) {
      // A foreign page never receives the picture; the toast carries no user data.
      if (outcome == shell::Delivered::Refused) (void)app.shell().eval(kMainLabel, toast(kForeignPageToast));
    });
  }
  sh.show(kMainLabel);
  sh.focus(kMainLabel);
}
}  // namespace

void screenshot_to_chat_now(App& app) { hand_to_chat(app, capture_screen(app)); }

Result<void> screenshot_to_chat(App& app) {
  // The capture waits for the user on the task pool; what follows touches the main window and
  // goes to the command queue like any other action.
  app.shell().spawn_task([&app] {
    Result<std::string> r = capture_screen(app);
    (void)app.shell().run_on_commands([&app, r = std::move(r)] { hand_to_chat(app, r); });
  });
  return ok();
}

}  // namespace tivli
