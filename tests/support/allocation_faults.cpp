/*
 * Replaces the global operator new and delete with versions on malloc and free that can fail
 * chosen allocations. Each new asks ShouldFail, which checks the armed mode, then the calling
 * thread, and only then walks the stack to see whether the plug-in or the simulator is the nearer
 * caller. Arm finds both libraries' address ranges and resets the counters before it switches the
 * mode on. The armed state is atomic because any thread may allocate at any moment.
 */
#include "allocation_faults.h"

#include <dlfcn.h>
#include <link.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace allocfault {

namespace {

// Half-open: `end` is the first address outside. A default Range has begin equal to end and
// contains nothing, so unused array slots never match.
struct Range {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool Contains(uintptr_t address) const { return address >= begin && address < end; }
};

// The executable segments of the plug-in and of the simulator.
struct Libraries {
  Range plugin[4];
  Range simulator[4];
};

// Filled by Locate before a mode is armed and not changed afterwards, which is why stack walks
// read it without a lock.
Libraries g_libraries;
std::atomic<bool> g_located{false};

enum class Mode { kOff, kNthOnThread, kAllOnOtherThreads };
std::atomic<Mode> g_mode{Mode::kOff};
std::atomic<std::thread::id> g_armingThread{};
std::atomic<int64_t> g_counted{0};
std::atomic<int64_t> g_failAt{0};
std::atomic<bool> g_hit{false};
// Set while this thread decides, so that an allocation made by the stack walk itself passes
// straight through instead of recursing.
thread_local bool t_inHook = false;

void AddSegments(const dl_phdr_info* info, Range (&ranges)[4]) {
  size_t used = 0;
  for (int i = 0; i < info->dlpi_phnum && used < 4; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
    // Program headers hold addresses relative to the load base. With base 0x7f0000000000, p_vaddr
    // 0x1000 and p_memsz 0x500 the range is 0x7f0000001000 up to, not including, 0x7f0000001500.
    ranges[used].begin = info->dlpi_addr + header.p_vaddr;
    ranges[used].end = ranges[used].begin + header.p_memsz;
    ++used;
  }
}

// Matches part of the path, so folder and version suffix do not matter. Returning 0 keeps
// dl_iterate_phdr going; another value would end the search.
int LocateOne(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  if (name == nullptr) return 0;
  if (std::strstr(name, "libnvr_adapter") != nullptr) AddSegments(info, g_libraries.plugin);
  if (std::strstr(name, "libhcnetsdk") != nullptr) AddSegments(info, g_libraries.simulator);
  return 0;
}

// Runs once per process, so both libraries must be loaded before the first arming and stay where
// they are.
void Locate() {
  if (g_located.load()) return;
  dl_iterate_phdr(&LocateOne, nullptr);
  g_located.store(true);
}

bool In(const Range (&ranges)[4], uintptr_t address) {
  for (const Range& range : ranges) {
    if (range.Contains(address)) return true;
  }
  return false;
}

enum class Owner { kUnknown, kPlugin, kSimulator };

// Frames come innermost first, and the first one in either library settles the owner and ends the
// walk. Frames elsewhere, such as operator new or the standard library, are passed over.
_Unwind_Reason_Code ClassifyFrame(_Unwind_Context* context, void* raw) {
  auto* owner = static_cast<Owner*>(raw);
  const uintptr_t address = _Unwind_GetIP(context);
  if (In(g_libraries.plugin, address)) {
    *owner = Owner::kPlugin;
    return _URC_END_OF_STACK;
  }
  if (In(g_libraries.simulator, address)) {
    *owner = Owner::kSimulator;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

bool ByPlugin() {
  Owner owner = Owner::kUnknown;
  _Unwind_Backtrace(&ClassifyFrame, &owner);
  return owner == Owner::kPlugin;
}

bool Concerned(Mode mode) {
  const bool armingThread = std::this_thread::get_id() == g_armingThread.load();
  return mode == Mode::kNthOnThread ? armingThread : !armingThread;
}

// Whether this allocation is to fail.
bool ShouldFail() {
  const Mode mode = g_mode.load(std::memory_order_relaxed);
  // Tested first so that a disarmed run pays for no stack walk.
  if (mode == Mode::kOff || t_inHook) return false;
  t_inHook = true;
  bool fail = false;
  if (Concerned(mode) && ByPlugin()) {
    // Counting goes on after the failure: with g_failAt of 3, allocations 1 and 2 succeed, 3
    // fails, and 4 onwards succeed again.
    const int64_t count = ++g_counted;
    fail = mode == Mode::kAllOnOtherThreads || count == g_failAt.load();
    if (fail) g_hit.store(true);
  }
  t_inHook = false;
  return fail;
}

void* Allocate(size_t size) {
  if (ShouldFail()) return nullptr;
  // Asks for at least one byte, since malloc(0) may return null and that would look like a
  // failure.
  return std::malloc(size == 0 ? 1 : size);
}

void Arm(Mode mode, int64_t failAt) {
  Locate();
  // Off while the counters change, so no other thread decides on a half-reset state; the new mode
  // is stored last.
  g_mode.store(Mode::kOff);
  g_armingThread.store(std::this_thread::get_id());
  g_counted.store(0);
  g_hit.store(false);
  g_failAt.store(failAt);
  g_mode.store(mode);
}

}  // namespace

void FailNthOnThisThread(int64_t n) { Arm(Mode::kNthOnThread, n); }
void FailAllOnOtherThreads() { Arm(Mode::kAllOnOtherThreads, 0); }
void Disarm() { g_mode.store(Mode::kOff); }
bool Hit() { return g_hit.load(); }
int64_t Counted() { return g_counted.load(); }

}  // namespace allocfault

void* operator new(size_t size) {
  void* memory = allocfault::Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](size_t size) { return operator new(size); }
// The nothrow forms report the same injected failure as a null pointer instead of an exception.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocfault::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocfault::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
