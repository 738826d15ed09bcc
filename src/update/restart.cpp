/*
 * Builds the argument list for a second start and replaces the running process through execv.
 * restart() filters argv, turns the copies into the null-terminated pointer array that execv
 * expects, marks inherited descriptors close-on-exec and then execs. Control comes back only when
 * execv has failed, so the error text is built from errno right after it.
 */
#include "update/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tivli::update {
namespace {

// Marks every descriptor above stderr close-on-exec; a failed exec keeps them usable.
void cloexec_all() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  while (dirent* ent = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(ent->d_name, &end, 10);
    // Entries that are not plain numbers, such as "." and "..", are skipped, and so is the
    // descriptor of this listing, which closedir() closes below.
    if (*end != '\0' || end == ent->d_name || fd <= 2 || fd == self) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

// A launch's links and its command-line actions ("+screenshot") are not repeated by a restart.
bool is_link(const std::string& arg) {
  if (!arg.empty() && arg[0] == '+') return true;
  static constexpr std::string_view kScheme = "tivli:";
  if (arg.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i])) != kScheme[i]) return false;
  return true;
}

}  // namespace

std::vector<std::string> restart_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < argv.size(); ++i)
    if (i == 0 || !is_link(argv[i])) out.push_back(argv[i]);
  return out;
}

std::string restart(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copy =
      argv.empty() ? std::vector<std::string>{executable.string()} : restart_arguments(argv);
  // The pointers lead into the strings of `copy`, so `copy` must stay unchanged and alive until
  // execv has run.
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  cloexec_all();
  ::execv(executable.c_str(), args.data());
  return "uygulama yeniden başlatılamadı: " + std::string(std::strerror(errno));
}

}  // namespace tivli::update
