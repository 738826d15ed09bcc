// Screenshot to chat: an interactive capture handed to the fleet bridge of the main window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/shell.h"

namespace tivli {
class App;

// The text of a capture the user cancelled (ErrorKind::Cancelled), for the log.
inline constexpr const char* kCancelled = "iptal";
inline constexpr const char* kForeignPageToast = "Ekran görüntüsü yalnızca Tivli sayfalarına eklenebilir.";
// The answer while another capture waits for the user (ErrorKind::Refused): one capture at a time.
inline constexpr const char* kCaptureBusy = "ekran görüntüsü zaten alınıyor";

// The capture tool and its arguments for an interactive region capture to `file`.
struct CaptureCommand {
  std::string program;
  std::vector<std::string> args;
};
// The first capture tool found on the search path; nullopt when there is none.
std::optional<CaptureCommand> find_capture_tool(shell::Shell& shell, const std::string& file);

// The desktop's screenshot service first; the first capture tool on the search path where the
// desktop has none. Waits for the user: call it from the task pool, never from the command queue
// or the main thread. While one capture runs, another answers kCaptureBusy at once. The picture
// comes as a data URL.
Result<std::string> capture_screen(App& app);
// Starts the capture on the task pool and returns at once; the result goes to the main window
// from the command queue.
Result<void> screenshot_to_chat(App& app);
// The same sequence on the calling thread (exposed for tests).
void screenshot_to_chat_now(App& app);

std::string png_data_url(std::string_view bytes);
// "data:<mime>;base64,..." for a picture type, PNG for anything else.
std::string image_data_url(std::string_view mime, std::string_view bytes);

}  // namespace tivli
