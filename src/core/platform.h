// The operating-system services the plug-in uses. platform_posix.cpp and platform_win.cpp
// implement them, platform_console.cpp the console line both share; nothing else in the plug-in
// includes an operating-system header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace platform {

// Slim reader/writer lock: an SRW lock on Windows, a writer-preferring rwlock on POSIX. Not
// recursive; a holder never takes a second lock of the plug-in.
class SrwLock {
 public:
  SrwLock();
  ~SrwLock();
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void LockShared();
  void UnlockShared();
  void LockExclusive();
  // Takes the lock exclusively only if no one holds it; true when taken.
  bool TryLockExclusive();
  void UnlockExclusive();

 private:
  alignas(8) unsigned char native_[64];
};

class SharedGuard {
 public:
  explicit SharedGuard(SrwLock& lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedGuard() { lock_.UnlockShared(); }
  SharedGuard(const SharedGuard&) = delete;
  SharedGuard& operator=(const SharedGuard&) = delete;

 private:
  SrwLock& lock_;
};

class ExclusiveGuard {
 public:
  explicit ExclusiveGuard(SrwLock& lock) : lock_(lock) { lock_.LockExclusive(); }
  ~ExclusiveGuard() { lock_.UnlockExclusive(); }
  ExclusiveGuard(const ExclusiveGuard&) = delete;
  ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

 private:
  SrwLock& lock_;
};

// A joinable thread running `entry(argument)`.
class Thread {
 public:
  using Entry = void (*)(void* argument);

  Thread() = default;
  ~Thread();  // a thread still joinable here is detached
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool Start(Entry entry, void* argument);
  bool Joinable() const { return joinable_; }
  void Join();

 private:
  uintptr_t native_ = 0;
  bool joinable_ = false;
};

// Every line the plug-in prints goes through here: the line and a newline on standard output,
// flushed at once. Lines printed on several threads at once come out whole, one after the other.
void PrintLine(std::string_view line);

// Holds standard output for the calling thread until released; the C runtime's own stream lock.
void LockConsole();
void UnlockConsole();

// Steady clock in nanoseconds (the performance counter on Windows, CLOCK_MONOTONIC on POSIX).
int64_t SteadyNanoseconds();

// Sleeps until the steady clock has advanced `microseconds` (0 or less: returns at once).
void SleepMicroseconds(int64_t microseconds);

// An address wait (a futex on Linux, WaitOnAddress on Windows): blocks while `word` holds
// `expected`, and may also return early. A change of the word followed by WakeAddressWaiters
// cannot be missed: a waiter that comes after the change returns at once.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t expected);
void WakeAddressWaiters(const std::atomic<uint32_t>& word);

// An asymmetric memory barrier: when ProcessWideBarrier() returns, every thread of the process has
// passed a full memory barrier (membarrier's private expedited command on Linux,
// FlushProcessWriteBuffers on Windows), so that the other threads need none of their own.
// RegisterProcessWideBarrier() prepares it once and says whether ProcessWideBarrier() may be
// used; never in a ThreadSanitizer build, which cannot see such a barrier.
bool RegisterProcessWideBarrier();
void ProcessWideBarrier();

// Calls atEnd(value) when the calling thread ends, with no thread-local object of the C++ runtime
// (whose destructors may run after the thread's other thread-local data is gone): a thread-specific
// key's destructor. One atEnd for the whole process; false when it cannot be registered.
bool CallAtThreadEnd(void (*atEnd)(void*), void* value);

// Wide text held as UTF-16 on every platform, converted to the system's ANSI code page
// (code page 0 on Windows, UTF-8 on POSIX). The bounded form writes at most `capacity` bytes
// including the terminator and returns the length written without it.
std::string WideToAnsi(std::u16string_view text);
size_t WideToAnsi(std::u16string_view text, char* out, size_t capacity);
// The length of the longest start of ANSI text that fits `maxBytes` without cutting a character
// in two (a double-byte character on Windows, a UTF-8 sequence on POSIX).
size_t AnsiPrefixLength(std::string_view text, size_t maxBytes);

// Text for the host's console: code page 936 (GBK) on Windows, as the hosts' consoles expect;
// UTF-8 elsewhere.
std::string ConsoleText(std::u16string_view text);

// Local-time conversions of the C library.
bool LocalTimeFromEpoch(int64_t secondsSinceEpoch, std::tm* out);
int64_t EpochFromLocalTime(std::tm calendar);  // -1 when not representable

// Current directory and folder operations, on narrow paths in the file system's code page.
bool CurrentDirectory(std::string* path, std::string* error);
std::string JoinPath(std::string_view folder, std::string_view name);

enum class PathKind { kMissing, kFolder, kLink, kOther };
PathKind GetPathKind(const std::string& path);

bool MakeFolder(const std::string& path, std::string* error);
// Removes everything inside a folder; links inside it are removed, never followed.
bool RemoveFolderContents(const std::string& path, std::string* error);
bool DeleteFileAt(const std::string& path);

// The trace's files, environment and thread numbers. Paths and texts here are UTF-8, opened as
// UTF-16 wide paths on Windows, so that any file name can be named.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens or creates the file for appending; Size() starts at what the file already holds.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return open_; }
  bool Write(std::string_view bytes);
  uint64_t Size() const { return size_; }
  void Close();

 private:
  intptr_t native_ = 0;
  bool open_ = false;
  uint64_t size_ = 0;
};

// Renames a file, replacing what is at `to`.
bool RenameReplacing(const std::string& from, const std::string& to);
// Reads a whole file of at most maxBytes; false when it is missing, unreadable or larger.
bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* text);
// The environment variable's value; false when it is not set.
bool EnvironmentText(const char* name, std::string* value);
// The folder of the plug-in's own library file; empty when it cannot be found.
std::string LibraryFolder();
// True for a path not to be taken from another folder: from the root (or a drive on Windows).
bool IsAbsolutePath(std::string_view path);
// The operating system's number of the calling thread.
uint64_t CurrentThreadId();

}  // namespace platform
