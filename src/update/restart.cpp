#include "update/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    if (*end != '\0' || end == ent->d_name || fd <= 2 || fd == self) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

std::string restart(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv.empty() ? std::vector<std::string>{executable.string()} : argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  cloexec_all();
  ::execv(executable.c_str(), args.data());
  return "uygulama yeniden başlatılamadı: " + std::string(std::strerror(errno));
}

}  // namespace tivli::update
