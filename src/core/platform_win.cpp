/*
 * Carries out the platform services on the Windows API, using its wide-character calls for files
 * and folders. Narrow paths come in two encodings: the folder functions read theirs in the file
 * system's code page through WidePath, while AppendFile, RenameReplacing and ReadSmallFile take
 * UTF-8 through WideFromUtf8, as LibraryFolder returns it. A path must therefore stay with its own
 * group. Text leaving UTF-16 passes through ConvertBounded, with the code page chosen by the
 * caller. Folder removal alternates between RemoveContents and RemoveEntry, entirely in UTF-16.
 */
#include "core/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <ctime>
#include <new>
#include <vector>

namespace platform {

namespace {

SRWLOCK* Native(unsigned char* storage) { return reinterpret_cast<SRWLOCK*>(storage); }

// Takes the code as a parameter for callers that must save it before building the message, since
// conversions in between may change the last error.
std::string ErrorText(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + path + ": Windows error " + std::to_string(code);
}

std::string LastErrorText(const std::string& what, const std::string& path) {
  return ErrorText(what, path, GetLastError());
}

// CreateThread passes one pointer, and Start's stack frame may be gone when the thread begins,
// hence a heap object for both values.
struct ThreadStart {
  Thread::Entry entry;
  void* argument;
};

DWORD WINAPI RunThread(LPVOID raw) {
  // Taken over and freed first, so the entry's running time and outcome do not matter to the
  // object's life.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  try {
    start.entry(start.argument);
  } catch (...) {
    // An exception leaving a thread would end the host process.
  }
  return 0;
}

int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// A Windows that does not know this flag refuses to create the timer, and SleepMicroseconds then
// falls back to Sleep.
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

constexpr UINT kGbkCodePage = 936;

// A process can switch its narrow file calls between the ANSI and OEM code pages, so the setting
// is asked for at each conversion.
UINT FileSystemCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// The plug-in's paths are narrow, in the file system's code page; the names found inside the
// scratch folder need not be, so the folder is walked and emptied in UTF-16 throughout.
std::wstring WidePath(const std::string& path) {
  const UINT codePage = FileSystemCodePage();
  // The first call only measures, the second converts. With an explicit size no terminator is
  // counted, and an empty or unconvertible path gives an empty string.
  const int length = MultiByteToWideChar(codePage, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(codePage, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
  return wide;
}

// Measures the first `units` units without writing. Windows treats a length of 0 as an error, so
// callers keep empty text away. The cast holds because wchar_t is a UTF-16 unit on Windows.
int NarrowLength(UINT codePage, std::u16string_view text, size_t units) {
  return WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWCH>(text.data()), static_cast<int>(units), nullptr, 0,
                             nullptr, nullptr);
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The longest prefix of `text`, cut between characters, that needs fewer than `capacity` bytes.
size_t UnitsThatFit(UINT codePage, std::u16string_view text, size_t capacity) {
  // Starts with the whole text and drops one character at a time, measuring again after each, so a
  // long text with a small buffer costs many conversions.
  size_t units = text.size();
  while (units > 0 && static_cast<size_t>(NarrowLength(codePage, text, units)) + 1 > capacity) {
    --units;
    // Dropping the low half of a surrogate pair must drop the high half too. For "a" and U+1F600
    // in UTF-8 with capacity 4, 3 units need 5 bytes and the terminator; the cut goes to 2, sees
    // the high half, and ends at 1.
    if (units > 0 && IsHighSurrogate(text[units - 1])) --units;
  }
  return units;
}

size_t ConvertBounded(UINT codePage, std::u16string_view text, char* out, size_t capacity) {
  // Without room for a terminator nothing is written at all.
  if (capacity == 0) return 0;
  const size_t units = UnitsThatFit(codePage, text, capacity);
  // Zero units would be an error to WideCharToMultiByte, so that case only writes the terminator.
  // The capacity passed is one less, keeping the last byte free for it.
  const int written = units == 0 ? 0
                                 : WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWCH>(text.data()),
                                                       static_cast<int>(units), out, static_cast<int>(capacity - 1),
                                                       nullptr, nullptr);
  out[written] = '\0';
  return static_cast<size_t>(written);
}

std::string Convert(UINT codePage, std::u16string_view text) {
  if (text.empty()) return std::string();
  // One byte more than measured, for the terminator ConvertBounded writes; the resize then drops
  // it.
  std::string out(static_cast<size_t>(NarrowLength(codePage, text, text.size())) + 1, '\0');
  out.resize(ConvertBounded(codePage, text, out.data(), out.size()));
  return out;
}

}  // namespace

// The header's storage must hold the lock, whose type it does not know.
static_assert(sizeof(SRWLOCK) <= 64 && alignof(SRWLOCK) <= 8);

SrwLock::SrwLock() { InitializeSRWLock(Native(native_)); }
// An SRW lock owns no system resource, so there is nothing to release.
SrwLock::~SrwLock() = default;
// SRW locks are not recursive, even when shared: a second request by a holder can block behind a
// waiting writer.
void SrwLock::LockShared() { AcquireSRWLockShared(Native(native_)); }
void SrwLock::UnlockShared() { ReleaseSRWLockShared(Native(native_)); }
void SrwLock::LockExclusive() { AcquireSRWLockExclusive(Native(native_)); }
bool SrwLock::TryLockExclusive() { return TryAcquireSRWLockExclusive(Native(native_)) != 0; }
void SrwLock::UnlockExclusive() { ReleaseSRWLockExclusive(Native(native_)); }

// Closing the handle does not end the thread; it runs on, and its argument must still outlive it.
Thread::~Thread() {
  if (joinable_) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

bool Thread::Start(Entry entry, void* argument) {
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  // From a successful creation on, `start` belongs to RunThread, which may have deleted it before
  // this call returns.
  HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  native_ = reinterpret_cast<uintptr_t>(thread);
  joinable_ = true;
  return true;
}

void Thread::Join() {
  if (!joinable_) return;
  HANDLE thread = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // Keeps the destructor from closing the handle a second time, and makes a repeated Join return
  // at once.
  joinable_ = false;
}

int64_t SteadyNanoseconds() {
  // The counter's frequency is fixed while the system runs, so one query serves the process.
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Whole seconds are split off first because counter * 1000000000 would overflow after about 15
  // minutes at 10 MHz. At that rate, 25,000,000 ticks give 2 s and a rest of 5,000,000, together
  // 2,500,000,000 ns.
  const int64_t seconds = counter.QuadPart / frequency;
  const int64_t rest = counter.QuadPart % frequency;
  return seconds * 1000000000 + rest * 1000000000 / frequency;
}

namespace {

// A high-resolution waitable timer keeps pauses of a millisecond and less near their length;
// Sleep alone rounds them up to the system timer's tick (often 15.6 ms).
bool WaitOnTimer(HANDLE timer, int64_t nanoseconds) {
  LARGE_INTEGER due;
  // A negative due time is relative to now. Rounding up avoids waking early: 250 ns becomes 3
  // units, or 300 ns.
  due.QuadPart = -((nanoseconds + 99) / 100);  // relative, in 100 ns units
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
  return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

void SleepRoundedUpToMilliseconds(int64_t nanoseconds) {
  // Rounds up, so 1,200,000 ns sleeps 2 ms. The cap stays below INFINITE, which would never
  // return; the loop in SleepMicroseconds sleeps again for what is left.
  const int64_t milliseconds = (nanoseconds + 999999) / 1000000;
  Sleep(milliseconds > 0x7FFFFFF0 ? 0x7FFFFFF0 : static_cast<DWORD>(milliseconds));
}

}  // namespace

// FlushProcessWriteBuffers needs no registration, so the barrier is ready from the start.
bool RegisterProcessWideBarrier() { return true; }

void ProcessWideBarrier() { FlushProcessWriteBuffers(); }

// The thread library's key rather than a fiber-local slot: its destructors run from this DLL's own
// thread-detach callback, so none is left to call once a host has unloaded the DLL.
bool CallAtThreadEnd(void (*atEnd)(void*), void* value) {
  static pthread_key_t key;
  // Only the first call's `atEnd` is bound to the key; later calls just set their own thread's
  // value. A null value gets no call at thread end.
  static const bool created = pthread_key_create(&key, atEnd) == 0;
  return created && pthread_setspecific(key, value) == 0;
}

// A thread may take this lock again while holding it, which the stdio calls in PrintLine do.
void LockConsole() { _lock_file(stdout); }

void UnlockConsole() { _unlock_file(stdout); }

void SleepMicroseconds(int64_t microseconds) {
  const int64_t now = SteadyNanoseconds();
  const int64_t wait = microseconds <= 0 ? 0 : microseconds;
  // The division avoids an overflow in wait * 1000; a wait beyond the range gets the latest
  // possible deadline.
  const int64_t deadline = wait > (INT64_MAX - now) / 1000 ? INT64_MAX : now + wait * 1000;
  // Returns before a kernel timer is created for nothing.
  if (deadline <= now) return;
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  // The clock is read again after each wait, so one that ends early or was capped is followed by
  // another for the remainder. If the timer is missing or fails, Sleep covers that round.
  for (int64_t left = deadline - now; left > 0; left = deadline - SteadyNanoseconds()) {
    if (timer == nullptr || !WaitOnTimer(timer, left)) SleepRoundedUpToMilliseconds(left);
  }
  if (timer != nullptr) CloseHandle(timer);
}

// The system compares the word with the local `expected` and sleeps only while they are equal. The
// result is dropped, so a caller has to check its condition again.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t expected) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
                "an address wait compares a plain 32-bit word");
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &expected, sizeof expected, INFINITE);
}

// Reaches waiters in this process only. The word has to be changed before the call, or the woken
// threads see the old value and wait again.
void WakeAddressWaiters(const std::atomic<uint32_t>& word) {
  WakeByAddressAll(const_cast<std::atomic<uint32_t>*>(&word));
}

size_t WideToAnsi(std::u16string_view text, char* out, size_t capacity) {
  return ConvertBounded(CP_ACP, text, out, capacity);
}

std::string WideToAnsi(std::u16string_view text) { return Convert(CP_ACP, text); }

// Walks from the start, because in a double-byte code page a trail byte can look like a lead byte
// and backing up from the cut would be ambiguous. In code page 936, 41 D6 D0 with a limit of 2
// gives 1: the pair would end at 3.
size_t AnsiPrefixLength(std::string_view text, size_t maxBytes) {
  size_t length = 0;
  while (length < text.size()) {
    // A lead byte at the very end has no partner and counts as a single byte.
    const bool pair = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(text[length])) && length + 1 < text.size();
    const size_t next = length + (pair ? 2 : 1);
    if (next > maxBytes) break;
    length = next;
  }
  return length;
}

std::string ConsoleText(std::u16string_view text) { return Convert(kGbkCodePage, text); }

bool LocalTimeFromEpoch(int64_t secondsSinceEpoch, std::tm* out) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  // The Windows localtime_s takes the result first and returns 0 on success.
  return localtime_s(out, &seconds) == 0;
}

int64_t EpochFromLocalTime(std::tm calendar) { return static_cast<int64_t>(std::mktime(&calendar)); }

bool CurrentDirectory(std::string* path, std::string* error) {
  // With no buffer the call returns the size needed, terminator included, or 0 on failure.
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::vector<wchar_t> wide(length + 1, L'\0');
  if (length == 0 || GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data()) == 0) {
    *error = LastErrorText("cannot read", "the current directory");
    return false;
  }
  const std::wstring name(wide.data());
  std::string narrow =
      Convert(FileSystemCodePage(), std::u16string_view(reinterpret_cast<const char16_t*>(name.data()), name.size()));
  // A character the code page lacks comes out as a stand-in or a look-alike (U+00E2 as "a"), and
  // the narrow name may then be another, existing folder: such a directory is not used.
  if (WidePath(narrow) != name) {
    *error = "the name of the current directory does not fit the ANSI code page";
    return false;
  }
  *path = std::move(narrow);
  return true;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '\\' && joined.back() != '/') joined += '\\';
  joined += name;
  return joined;
}

namespace {

// For messages only: a name the ANSI code page cannot hold comes out with stand-in characters.
std::string AnsiText(const std::wstring& path) {
  return Convert(CP_ACP, std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
}

std::wstring JoinWide(const std::wstring& folder, const wchar_t* name) {
  std::wstring joined(folder);
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  joined += name;
  return joined;
}

// Following these two entries would lead the removal back into the folder itself or up into its
// parent.
bool IsDotEntry(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

// Declared ahead because it and RemoveEntry call each other.
bool RemoveContents(const std::wstring& folder, std::string* error);

// A folder link or junction is removed as the link itself; its target is never entered.
bool RemoveEntry(const std::wstring& child, DWORD attributes, std::string* error) {
  const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // Windows refuses to delete a read-only entry, so that one attribute is cleared first and the
  // others are kept.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  bool ok = true;
  if (isFolder && !isLink) ok = RemoveContents(child, error);
  // The kind of entry decides the call, for links too: a folder link needs RemoveDirectoryW, a
  // file link DeleteFileW. An ordinary folder has to be emptied first.
  if (!(isFolder ? RemoveDirectoryW(child.c_str()) : DeleteFileW(child.c_str()))) {
    // Saved before AnsiText runs, whose conversion calls may replace the last error.
    const DWORD code = GetLastError();
    *error = ErrorText("cannot remove", AnsiText(child), code);
    ok = false;
  }
  return ok;
}

bool RemoveContents(const std::wstring& folder, std::string* error) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(JoinWide(folder, L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    *error = ErrorText("cannot list", AnsiText(folder), code);
    return false;
  }
  bool ok = true;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    // RemoveEntry stands before `ok` so that each entry is tried even after a failure; `error`
    // then keeps the last one.
    ok = RemoveEntry(JoinWide(folder, entry.cFileName), entry.dwFileAttributes, error) && ok;
  } while (FindNextFileW(search, &entry));
  // Closed before the caller removes this folder, which an open search handle would keep in place.
  FindClose(search);
  return ok;
}

}  // namespace

PathKind GetPathKind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  // Tested before the folder bit, since a folder link carries both. Any failure to read the
  // attributes counts as missing.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  return PathKind::kOther;
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return true;
  *error = LastErrorText("cannot create", path);
  return false;
}

bool RemoveFolderContents(const std::string& path, std::string* error) { return RemoveContents(WidePath(path), error); }

bool DeleteFileAt(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

namespace {

std::wstring WideFromUtf8(const std::string& text) {
  // Flags of 0 turn malformed UTF-8 into replacement characters instead of failing the conversion.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
  return Convert(CP_UTF8, std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

HANDLE FileHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

bool AppendFile::Open(const std::string& path, std::string* error) {
  Close();
  // With append access alone, each write lands at the file's end. Others may read, rename or
  // delete the file while it is open, but a second open for writing is refused.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = LastErrorText("cannot open", path);
    return false;
  }
  LARGE_INTEGER size{};
  size_ = GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  native_ = reinterpret_cast<intptr_t>(file);
  open_ = true;
  return true;
}

bool AppendFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length, so large texts go out in pieces of at most 1 MiB: 2.5 MiB
    // takes three writes if each is accepted whole.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(FileHandle(native_), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    size_ += written;
    bytes.remove_prefix(written);
  }
  return true;
}

void AppendFile::Close() {
  if (!open_) return;
  CloseHandle(FileHandle(native_));
  open_ = false;
  size_ = 0;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  // Without the flag that allows copying, a move to another volume fails.
  return MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool ReadSmallFile(const std::string& path, size_t maxBytes, std::string* text) {
  // Sharing write access lets the file be read while another program holds it open for writing.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  // A successful read of 0 bytes marks the end of the file, while `ok` records a failed one.
  // Reading stops once the content has passed the limit, and the check below rejects it.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0 && content.size() <= maxBytes) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  if (!ok || content.size() > maxBytes) return false;
  *text = std::move(content);
  return true;
}

bool EnvironmentText(const char* name, std::string* value) {
  const std::wstring wideName = WideFromUtf8(name);
  // Asked without a buffer, the call returns the size with the terminator; the second call returns
  // the length without it.
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (length == 0) return false;
  std::vector<wchar_t> wide(length, L'\0');
  const DWORD copied = GetEnvironmentVariableW(wideName.c_str(), wide.data(), length);
  // A result of `length` or more means the value grew between the two calls, so the buffer does
  // not hold it.
  if (copied == 0 || copied >= length) return false;
  *value = Utf8FromWide(wide.data(), copied);
  return true;
}

std::string LibraryFolder() {
  HMODULE module = nullptr;
  // Finds the module that contains this function, so the plug-in's DLL and not the host's program.
  // The reference count stays unchanged, so there is nothing to free afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&LibraryFolder), &module)) {
    return {};
  }
  std::vector<wchar_t> wide(MAX_PATH, L'\0');
  DWORD length = 0;
  // A name that does not fit is cut and the buffer's full size returned, so the buffer doubles,
  // from 260 to 520 and on, until the result is smaller.
  while ((length = GetModuleFileNameW(module, wide.data(), static_cast<DWORD>(wide.size()))) >= wide.size()) {
    wide.resize(wide.size() * 2);
  }
  if (length == 0) return {};
  std::wstring file(wide.data(), length);
  const size_t slash = file.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::string(".") : Utf8FromWide(file.data(), slash);
}

// Rooted paths (\\server\share, \folder) count too: none of them is to be joined to a folder.
bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return true;
  // "C:\x" counts, but "C:x" does not: it is relative to the current directory of that drive.
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform
