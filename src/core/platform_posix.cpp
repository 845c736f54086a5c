/*
 * Carries out the platform services with POSIX calls, pthreads and, for the futex, the memory
 * barrier and the thread number, raw Linux system calls. Locks live in the raw storage inside
 * SrwLock, and a new thread takes over a heap object holding its entry and argument. Text goes
 * from UTF-16 to UTF-8, and paths reach the system as the bytes given. Functions with an `error`
 * string fill it from errno when they fail. ProcessWideBarrier works only after
 * RegisterProcessWideBarrier has returned true.
 */
#include "core/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace platform {

namespace {

pthread_rwlock_t* Native(unsigned char* storage) { return reinterpret_cast<pthread_rwlock_t*>(storage); }

// Call it straight after the failing call, before anything else can change errno.
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// pthread_create passes a single pointer, and Start may have returned before the thread runs, so
// both values travel in a heap object.
struct ThreadStart {
  Thread::Entry entry;
  void* argument;
};

void* RunThread(void* raw) {
  // Copied and freed before the entry runs, so the object is gone however long the thread lives or
  // however it ends.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  try {
    start.entry(start.argument);
  } catch (...) {
    // An exception leaving a thread would end the host process.
  }
  return nullptr;
}

}  // namespace

// The header reserves these 64 bytes without knowing the pthread type; a larger lock would
// overwrite what follows it.
static_assert(sizeof(pthread_rwlock_t) <= 64 && alignof(pthread_rwlock_t) <= 8);

SrwLock::SrwLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  // A steady stream of readers (data callbacks) must not starve a stop that needs the lock.
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(Native(native_), &attributes);
  pthread_rwlockattr_destroy(&attributes);
}
SrwLock::~SrwLock() { pthread_rwlock_destroy(Native(native_)); }
// A thread holding the lock shared must not ask again: the second request would queue behind a
// waiting writer, which itself waits for the first to be released.
void SrwLock::LockShared() { pthread_rwlock_rdlock(Native(native_)); }
void SrwLock::UnlockShared() { pthread_rwlock_unlock(Native(native_)); }
void SrwLock::LockExclusive() { pthread_rwlock_wrlock(Native(native_)); }
bool SrwLock::TryLockExclusive() { return pthread_rwlock_trywrlock(Native(native_)) == 0; }
void SrwLock::UnlockExclusive() { pthread_rwlock_unlock(Native(native_)); }

// Detaching does not stop the thread; it runs on and still uses its argument, which must outlive
// it.
Thread::~Thread() {
  if (joinable_) pthread_detach(static_cast<pthread_t>(native_));
}

bool Thread::Start(Entry entry, void* argument) {
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  pthread_t thread;
  // Once creation succeeds, RunThread owns `start` and may already have deleted it; only a failed
  // creation leaves it to be freed here.
  if (pthread_create(&thread, nullptr, RunThread, start) != 0) {
    delete start;
    return false;
  }
  native_ = static_cast<uintptr_t>(thread);
  joinable_ = true;
  return true;
}

// Clearing the flag makes a second Join return at once and keeps the destructor from detaching a
// thread ID that is no longer valid.
void Thread::Join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
  joinable_ = false;
}

int64_t SteadyNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The lock is recursive, so the stdio calls PrintLine makes while holding it do not block on
// themselves.
void LockConsole() { flockfile(stdout); }

void UnlockConsole() { funlockfile(stdout); }

void SleepMicroseconds(int64_t microseconds) {
  const int64_t now = SteadyNanoseconds();
  const int64_t wait = microseconds <= 0 ? 0 : microseconds;
  // Tests by division, since wait * 1000 could overflow; a wait too long to represent gets the
  // latest possible deadline.
  const int64_t deadline = wait > (INT64_MAX - now) / 1000 ? INT64_MAX : now + wait * 1000;
  while (SteadyNanoseconds() < deadline) {
    // The deadline is absolute, so a signal that interrupts the sleep does not lengthen it when
    // the loop resumes. With now = 2,000,000,000 and 1500 microseconds, the deadline is
    // 2,001,500,000, passed as 2 s and 1,500,000 ns.
    timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
}

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit word");

uint32_t* FutexWord(const std::atomic<uint32_t>& word) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

}  // namespace

// There is no timeout and the result is dropped, so a caller has to check its own condition again
// after each return.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t expected) {
  // The kernel compares the word with `expected` before it sleeps; EAGAIN and EINTR are early returns.
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes every waiter of this process. The word must be changed first, or a woken thread finds the
// old value and goes back to sleep.
void WakeAddressWaiters(const std::atomic<uint32_t>& word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

namespace {

#if defined(__SANITIZE_THREAD__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The latter is tested in a
// nested #if because a preprocessor without it could not parse the call.
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// The query returns a bit mask of supported commands, or -1 where the system call is missing. The
// kernel refuses the private expedited command to a process that has not registered for it.
bool RegisterMembarrier() {
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool RegisterProcessWideBarrier() {
  if (kThreadSanitizer) return false;
  // Registration runs once, even with several threads arriving together; later calls get the first
  // answer.
  static const bool registered = RegisterMembarrier();
  return registered;
}

void ProcessWideBarrier() { Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED); }

// The key keeps the `atEnd` of the first call; later calls only set the calling thread's value,
// replacing an earlier one. pthreads runs no destructor for a null value.
bool CallAtThreadEnd(void (*atEnd)(void*), void* value) {
  static pthread_key_t key;
  static const bool created = pthread_key_create(&key, atEnd) == 0;
  return created && pthread_setspecific(key, value) == 0;
}

// Encodes one character at a time and stops at the first that does not fit, so the output is a
// whole-character prefix. With capacity 4, "aé€" gives 1 + 2 bytes; the euro sign's 3 would pass
// the limit, so the result is 3.
size_t WideToAnsi(std::u16string_view text, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  size_t length = 0;
  auto put = [&](const char* bytes, size_t count) {
    // The extra 1 keeps room for the terminator written after the loop.
    if (length + count + 1 > capacity) return false;
    std::memcpy(out + length, bytes, count);
    length += count;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second
      // unit is then skipped.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      code = '?';
    }
    char bytes[4];
    size_t count;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      count = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      count = 4;
    }
    if (!put(bytes, count)) break;
  }
  out[length] = '\0';
  return length;
}

size_t AnsiPrefixLength(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  // Backs up while the first byte left out is a continuation byte (10xxxxxx). For 61 E2 82 AC and
  // a limit of 3, it steps from AC over 82 to E2 and returns 1.
  size_t length = maxBytes;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

std::string WideToAnsi(std::u16string_view text) {
  // A UTF-16 unit needs at most 3 bytes, and a pair 4 for its two units, so with the terminator's
  // byte nothing is cut.
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(WideToAnsi(text, out.data(), out.size()));
  return out;
}

std::string ConsoleText(std::u16string_view text) { return WideToAnsi(text); }

bool LocalTimeFromEpoch(int64_t secondsSinceEpoch, std::tm* out) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  return localtime_r(&seconds, out) != nullptr;
}

// mktime normalises the fields it is given; working on a copy leaves the caller's calendar
// unchanged.
int64_t EpochFromLocalTime(std::tm calendar) { return static_cast<int64_t>(std::mktime(&calendar)); }

bool CurrentDirectory(std::string* path, std::string* error) {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer is too small, so it doubles from 256 to 512 and on; any other error
    // is final.
    if (errno != ERANGE) {
      *error = ErrnoText("cannot read", "the current directory");
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  *path = buffer;
  return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

PathKind GetPathKind(const std::string& path) {
  struct stat info {};
  // lstat looks at the link itself, which keeps RemoveFolderContents from descending through a
  // link to a folder. Any failure, not just absence, counts as missing.
  if (lstat(path.c_str(), &info) != 0) return PathKind::kMissing;
  if (S_ISLNK(info.st_mode)) return PathKind::kLink;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  *error = ErrnoText("cannot create", path);
  return false;
}

// Carries on past a failure to remove as much as it can; `error` then describes the last failure.
// The folder itself stays.
bool RemoveFolderContents(const std::string& path, std::string* error) {
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    *error = ErrnoText("cannot list", path);
    return false;
  }
  bool ok = true;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = JoinPath(path, name);
    if (GetPathKind(child) == PathKind::kFolder) {
      // The recursive call stands first so that it runs even when `ok` is already false. It must
      // come before rmdir, which removes only empty folders.
      ok = RemoveFolderContents(child, error) && ok;
      if (rmdir(child.c_str()) != 0) {
        *error = ErrnoText("cannot remove", child);
        ok = false;
      }
    } else if (unlink(child.c_str()) != 0) {
      *error = ErrnoText("cannot remove", child);
      ok = false;
    }
  }
  closedir(folder);
  return ok;
}

bool DeleteFileAt(const std::string& path) { return unlink(path.c_str()) == 0; }

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  // O_APPEND puts each write at the file's current end, and O_CLOEXEC keeps the descriptor from
  // programs the process starts.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = ErrnoText("cannot open", path);
    return false;
  }
  struct stat info {};
  size_ = fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  native_ = fd;
  open_ = true;
  return true;
}

// write may take only part of the bytes, so the loop sends the rest: if 6 of 10 go out, 4 remain.
// An interrupted call is repeated. On failure, `size_` still counts what was written.
bool AppendFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_ += static_cast<uint64_t>(written);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

void AppendFile::Close() {
  // The system may reuse a closed descriptor's number, so a repeated Close must not reach close()
  // again.
  if (!open_) return;
  close(static_cast<int>(native_));
  open_ = false;
  size_ = 0;
}

// Works within one file system only; rename does not copy across a boundary.
bool RenameReplacing(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content;
  char buffer[4096];
  ssize_t got = 0;
  // Stops once the content has passed the limit, so a huge file is not read through. The size test
  // below then rejects it, and `text` changes only on success.
  while ((got = read(fd, buffer, sizeof buffer)) > 0 && content.size() <= maxBytes) {
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (got < 0 || content.size() > maxBytes) return false;
  *text = std::move(content);
  return true;
}

bool EnvironmentText(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

std::string LibraryFolder() {
  Dl_info info {};
  // Looks up the library holding this very function, which gives the plug-in's file rather than
  // the host's.
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

}  // namespace platform
