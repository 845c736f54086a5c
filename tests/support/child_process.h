// Runs a program of the build as a user does, with its standard output and error read as they come,
// and standard input empty (not a terminal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace nvrtest {

// Five attempts with a pause before each but the first: at most four pauses, 800 ms in all.
constexpr int kStartAttempts = 5;
constexpr std::chrono::milliseconds kStartRetryPause{200};

// The folder of the running test program, where the build puts every program.
inline std::string ProgramFolder() {
#if defined(_WIN32)
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, length);
  return full.substr(0, full.find_last_of("\\/") + 1);
#else
  char path[4096] = {};
  // readlink does not terminate the string, so the returned length sets its end. If it fails the
  // path is empty, find_last_of gives npos, and npos + 1 wraps to 0, so the folder is empty too.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
  return full.substr(0, full.find_last_of('/') + 1);
#endif
}

// Changes this process's own environment, which a ChildProcess inherits at its start; set it
// before constructing one.
inline void SetEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

// Two reader threads, one per pipe, collect the output as it comes, so the program never stalls on
// a full pipe while the test does something else. They share `out_`, `err_` and `openPipes_` with
// the test's thread under `lock_`. Wait joins them and then collects the exit code.
class ChildProcess {
 public:
  // The exit code of a program the system would not start; Err() then says why.
  static constexpr int kNotStarted = -1;

  // A start the system refuses, as an overloaded one may, is tried again: the program has not run.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    std::string refusal;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kStartRetryPause);
      if (Start(program, arguments, &refusal)) return;
    }
    // No reader exists to count the pipes down, so this lets WaitForOutput return at once instead
    // of running to its limit.
    openPipes_ = 0;
    err_ = "could not start " + program + ": " + refusal;
  }
  // A program a failed test leaves running is ended.
  ~ChildProcess() {
    // Once waited for, the process id may belong to another process, so Kill is skipped. Wait must
    // still run otherwise: destroying a reader thread that was not joined would terminate the test
    // program.
    if (!waited_) Kill();
    Wait();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until the output so far satisfies `ready`; false when it does not within the limit or
  // the program has ended.
  template <class Ready>
  bool WaitForOutput(Ready ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> guard(lock_);
    // `ready` runs with `lock_` held, so it must not call Out or Err. It is asked again at the end
    // because the wait also finishes when both pipes close, and the last output may or may not
    // satisfy it.
    return changed_.wait_for(guard, limit, [&] { return ready(out_) || openPipes_ == 0; }) && ready(out_);
  }

  // Ctrl-C (Ctrl-Break to the program's own process group on Windows). Returns false where it
  // cannot be sent.
  bool Interrupt() {
#if defined(_WIN32)
    // The process id serves as the group id because Start creates the program in a new process
    // group.
    return process_ != nullptr && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, processId_) != 0;
#else
    // The check on `pid_` matters: kill with -1 would signal every process the user may signal.
    return pid_ > 0 && kill(pid_, SIGINT) == 0;
#endif
  }

  // SIGTERM, as a service manager ends a program; false where there is none (Windows).
  bool Terminate() {
#if defined(_WIN32)
    return false;
#else
    return pid_ > 0 && kill(pid_, SIGTERM) == 0;
#endif
  }

  // For use before Wait, while the process id or handle still stands for this program.
  void Kill() {
#if defined(_WIN32)
    // 137 is 128 + 9, the code Wait gives on other systems for a program ended by SIGKILL.
    if (process_ != nullptr) TerminateProcess(process_, 137);
#else
    if (pid_ > 0) kill(pid_, SIGKILL);
#endif
  }

  // The exit code, once the program has ended and its output is read.
  int Wait() {
    // Later calls return the stored code; a process can be collected only once.
    if (waited_) return exitCode_;
    waited_ = true;
    // Joining first makes Out and Err complete when Wait returns. A reader ends when every copy of
    // its pipe's write end is closed, so a process the program started and left running with that
    // output holds Wait up.
    for (std::thread& reader : readers_) reader.join();
#if defined(_WIN32)
    if (process_ == nullptr) return exitCode_;
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    exitCode_ = static_cast<int>(code);
#else
    if (pid_ <= 0) return exitCode_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code is passed on as it is; a signal becomes 128 plus its number, so SIGTERM (15)
    // gives 143.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    return exitCode_;
  }

  std::string Out() {
    std::lock_guard<std::mutex> guard(lock_);
    return out_;
  }
  std::string Err() {
    std::lock_guard<std::mutex> guard(lock_);
    return err_;
  }

 private:
  void Append(std::string* to, const char* data, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    to->append(data, size);
    changed_.notify_all();
  }
  // Called once by each reader at its end. At zero no more output can come, and a waiting
  // WaitForOutput gives up.
  void Closed() {
    std::lock_guard<std::mutex> guard(lock_);
    --openPipes_;
    changed_.notify_all();
  }

#if defined(_WIN32)
  static std::string Quoted(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return quoted + "\"";
  }

  void Read(HANDLE pipe, std::string* to) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &read, nullptr) && read > 0) Append(to, buffer, read);
    CloseHandle(pipe);
    Closed();
  }

  static void CloseAll(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles)
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string* refusal) {
    // CreateProcessA takes a single command line, not a list, so the program and its arguments are
    // quoted and joined.
    std::string commandLine = Quoted(program);
    for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
      *refusal = "no pipe, error " + std::to_string(GetLastError());
      CloseAll({outRead, outWrite, errRead, errWrite});
      return false;
    }
    // The pipes are made inheritable for the write ends' sake. The read ends are taken out again
    // so that the program does not hold the reading side of its own output.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    startup.hStdInput = nothing;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &info) != 0;
    if (!started) *refusal = "error " + std::to_string(GetLastError());
    // The parent's write ends must go, or the readers would never see the end of the output.
    CloseAll({outWrite, errWrite, nothing});
    if (!started) {
      CloseAll({outRead, errRead});
      return false;
    }
    // The thread handle is not needed; the process handle is kept for Wait, which closes it.
    CloseHandle(info.hThread);
    processId_ = info.dwProcessId;
    process_ = info.hProcess;
    readers_.emplace_back([this, outRead] { Read(outRead, &out_); });
    readers_.emplace_back([this, errRead] { Read(errRead, &err_); });
    return true;
  }

  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
#else
  void Read(int pipe, std::string* to) {
    char buffer[4096];
    // Zero means that all write ends are closed. An interrupted read is tried again; other errors
    // end the reading like an end of output.
    for (ssize_t read; (read = ::read(pipe, buffer, sizeof buffer)) != 0;) {
      if (read < 0) {
        if (errno == EINTR) continue;
        break;
      }
      Append(to, buffer, static_cast<size_t>(read));
    }
    close(pipe);
    Closed();
  }

  bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string* refusal) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // If the second pipe fails, `err` still holds -1 twice, which CloseAll skips, and the first
    // pipe is closed. The reason is taken from errno before closing can change it.
    if (pipe(out) != 0 || pipe(err) != 0) {
      *refusal = std::string("no pipe: ") + std::strerror(errno);
      CloseAll({out[0], out[1], err[0], err[1]});
      return false;
    }
    // Built before the fork: the test has other threads, and allocating in the child could block
    // on a lock one of them held. The pointers borrow from `program` and `arguments`, and execv
    // needs the null at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int nothing = open("/dev/null", O_RDONLY);
      if (nothing >= 0) dup2(nothing, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      // The copies on descriptors 1 and 2 are what the program uses. The original write ends are
      // closed so that the pipe ends as soon as the program closes its output.
      close(out[0]);
      close(out[1]);
      close(err[0]);
      close(err[1]);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the buffered output
      // copied from the test. The parent sees a program that ended with 127, not kNotStarted.
      _exit(127);
    }
    if (pid_ < 0) *refusal = std::string("no fork: ") + std::strerror(errno);
    // As long as the parent kept these write ends open, read would never return 0.
    CloseAll({out[1], err[1]});
    if (pid_ < 0) {
      CloseAll({out[0], err[0]});
      return false;
    }
    // The descriptor is captured by value because the array is gone once Start returns.
    readers_.emplace_back([this, fd = out[0]] { Read(fd, &out_); });
    readers_.emplace_back([this, fd = err[0]] { Read(fd, &err_); });
    return true;
  }

  static void CloseAll(std::initializer_list<int> descriptors) {
    for (int descriptor : descriptors)
      if (descriptor >= 0) close(descriptor);
  }

  pid_t pid_ = -1;
#endif

  // Guards `out_`, `err_` and `openPipes_`. `readers_`, `waited_` and `exitCode_` are used without
  // it, so Wait belongs to one thread.
  std::mutex lock_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  // Starts at two, before the readers run, so an early WaitForOutput does not take the program for
  // ended.
  int openPipes_ = 2;
  std::vector<std::thread> readers_;
  bool waited_ = false;
  int exitCode_ = kNotStarted;
};

}  // namespace nvrtest
