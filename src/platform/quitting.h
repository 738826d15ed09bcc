// Quitting begins once per process. Waits that may last (on the user, on a program we started,
// on the desktop) watch for it, so that a quit never waits for any of them.
#pragma once

namespace tivli::platform {

// From any thread, any number of times; only the first call counts.
void begin_quitting();
bool quitting();

// A descriptor that becomes readable once quitting has begun and stays so (it is never read):
// for poll() and GLib sources. -1 when none could be made; quitting() still answers then.
int quitting_fd();

}  // namespace tivli::platform

namespace tivli::platform {

// Waits for the child `pid` (started in a process group of its own) and reaps it: its exit
// status as waitpid gives it. When quitting begins first, the group is asked to end (SIGTERM,
// then SIGKILL after a short grace), reaped, and nothing is answered: what it was doing was
// for a user who has left.
bool wait_child_unless_quitting(int pid, int* status);

}  // namespace tivli::platform
