#include "platform/quitting.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tivli::platform {

namespace {
std::atomic<bool> g_quitting{false};

int event_fd() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}
}  // namespace

void begin_quitting() {
  if (g_quitting.exchange(true)) return;
  if (const int fd = event_fd(); fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

bool quitting() { return g_quitting; }

int quitting_fd() { return event_fd(); }

namespace {
// Readable once the child has ended; -1 where the kernel has no pidfd (then it is polled).
int child_fd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to `ms` (-1: without end) for the child to end, or for quitting to begin when
// `watch_quit`. True when the child has ended (it is left for waitpid to reap).
bool child_ended(int pid, int pidfd, int ms, bool watch_quit) {
  using namespace std::chrono;
  const auto until = steady_clock::now() + milliseconds(ms < 0 ? 0 : ms);
  const int qfd = watch_quit ? quitting_fd() : -1;
  for (;;) {
    if (watch_quit && quitting()) return false;
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((r == 0 && info.si_pid == pid) || (r < 0 && errno == ECHILD)) return true;
    long timeout = -1;
    if (ms >= 0) {
      timeout = duration_cast<milliseconds>(until - steady_clock::now()).count();
      if (timeout <= 0) return false;
    }
    // Without descriptors to wake on, look again every 50 ms.
    if (pidfd < 0 || (watch_quit && qfd < 0)) timeout = timeout < 0 ? 50 : std::min(timeout, 50L);
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {qfd, POLLIN, 0}};
    (void)::poll(fds, 2, static_cast<int>(timeout));
  }
}
}  // namespace

bool wait_child_unless_quitting(int pid, int* status) {
  const int pidfd = child_fd(pid);
  const bool ended = child_ended(pid, pidfd, -1, true);
  if (!ended) {
    ::kill(-pid, SIGTERM);
    if (!child_ended(pid, pidfd, 300, false)) ::kill(-pid, SIGKILL);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) ::close(pidfd);
  if (status) *status = st;
  return ended;
}

}  // namespace tivli::platform
