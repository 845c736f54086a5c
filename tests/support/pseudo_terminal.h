// Runs a program of the build on a pseudo-terminal of a given width, as a user's terminal window
// would, and collects all it draws there. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace nvrtest {

struct TerminalRun {
  int exitCode = -1;   // -1: the program could not be started or was killed at the limit
  std::string shown;   // everything written to the terminal, escape sequences included
};

namespace pty_detail {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Runs in the forked child: only calls that are safe after fork in a threaded program.
[[noreturn]] inline void BecomeProgram(int master, const char* terminal, const std::string& program,
                                       char* const* argv) {
  close(master);
  setsid();
  const int fd = open(terminal, O_RDWR);
  if (fd < 0) _exit(127);
  ioctl(fd, TIOCSCTTY, 0);
  dup2(fd, STDIN_FILENO);
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
  if (fd > STDERR_FILENO) close(fd);
  execv(program.c_str(), argv);
  _exit(127);
}

inline int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace pty_detail

// Reads until the program has closed the terminal; a program still running after `limit` is killed.
inline TerminalRun RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                                 unsigned short columns, std::chrono::seconds limit = std::chrono::seconds(180)) {
  TerminalRun run;
  pty_detail::Descriptor master(posix_openpt(O_RDWR | O_NOCTTY));
  if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return run;
  const char* name = ptsname(master.get());
  if (name == nullptr) return run;
  const std::string terminal = name;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  if (ioctl(master.get(), TIOCSWINSZ, &size) != 0) return run;

  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) pty_detail::BecomeProgram(master.get(), terminal.c_str(), program, argv.data());

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      killed = true;
    }
    pollfd ready{master.get(), POLLIN, 0};
    if (poll(&ready, 1, 1000) < 0 && errno != EINTR) break;
    if (ready.revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(master.get(), buffer, sizeof buffer);
    if (got > 0) {
      run.shown.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // EIO: every holder of the terminal's other side has closed it
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = killed ? -1 : pty_detail::ExitCodeOf(status);
  return run;
}

}  // namespace nvrtest
