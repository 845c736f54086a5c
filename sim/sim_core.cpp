// Start-up, sessions, the journal and fault injection of the simulated vendor SDK.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "sim_internal.h"

namespace sim {

namespace {

// Once this many entries are held, JournalLocked drops further ones and keeps the old, so an index
// given to the sim_journal functions keeps its meaning until the journal is cleared or the state
// is reset.
constexpr size_t kJournalLimit = 200000;

struct JournalEntry {
  std::string operation;
  std::string args;
  std::vector<uint8_t> record;
  std::thread::id thread;
};

// Set by sim_fail and used up by TakeFaultLocked, which erases an entry as its count reaches zero:
// an entry that is present is one that is due.
struct Fault {
  int32_t remaining;  // -1: always
  DWORD error;
};

// The device is an index into State::devices, which is why the sessions are dropped whenever that
// list is replaced.
struct Session {
  int32_t device;
};

// Read and written under Lock(). A function whose name ends in Locked expects the caller to hold
// it, while callbacks and hooks are called after it has been released.
struct State {
  bool initialised = false;
  ExceptionCallback exceptionCallback = nullptr;
  void* exceptionUser = nullptr;
  MessageCallback messageCallback = nullptr;
  void* messageUser = nullptr;
  std::vector<SimDevice> devices;
  std::vector<std::vector<Credential>> users;  // of devices[i]
  std::map<LONG, Session> sessions;
  // Taken by the next login that gets past its checks; a refused login leaves it standing.
  std::optional<LONG> forcedLoginId;
  std::map<std::string, Fault> faults;
  std::vector<JournalEntry> journal;
  std::map<LONG, MessageTarget> listeners;
  int messagesInFlight = 0;
  // Goes up with each listener and is not lowered when one stops, so until a reset a stale handle
  // does not name a later listener.
  LONG nextListenHandle = 0;
  std::map<std::string, std::pair<SimHoldHook, void*>> holds;  // by operation
};

State& Global() {
  static State state;
  return state;
}

thread_local DWORD t_lastError = 0;
thread_local int t_messageDepth = 0;  // alarm messages this thread is delivering

std::condition_variable& MessagesDone() {
  static std::condition_variable done;
  return done;
}

// Alarm messages end before a stop of their source returns; one that stops it from inside its
// own callback is not waited for.
void WaitForMessagesLocked(std::unique_lock<std::mutex>& guard) {
  // With two threads delivering and one of them stopping the source from its callback,
  // messagesInFlight is 2 and t_messageDepth is 1: the wait lasts until the other delivery ends.
  // Lock() is given up meanwhile so that LeaveMessage can get in, and state read before the wait
  // may have changed.
  MessagesDone().wait(guard, [] { return Global().messagesInFlight <= t_messageDepth; });
}

// Hook calls under way, under Lock(); kept apart from State, which a reset replaces meanwhile.
int g_holdHooksRunning = 0;

std::condition_variable& HoldHooksDone() {
  static std::condition_variable done;
  return done;
}

// Failable vendor calls made by this thread, and the one of them that is to fail (0: none).
thread_local int64_t t_callCount = 0;
thread_local int64_t t_failingCall = 0;
thread_local DWORD t_failingCallError = 0;

// Counts a failable call of this thread; true, with the last error set, when it is the one to fail.
bool TakeNthCallFault() {
  // The count goes up whether or not a fault is armed. After a hit the target returns to 0, which
  // the count, raised before it is compared, does not meet; so one arming gives one failure.
  if (++t_callCount != t_failingCall) return false;
  t_failingCall = 0;
  SetLastError(t_failingCallError);
  return true;
}

// Function-local, so that the list exists when another module registers from a static initialiser,
// as the downloads do, whatever order the modules are initialised in. The hooks run in the order
// of registration.
std::vector<void (*)()>& TeardownHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

std::vector<void (*)()>& ResetHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

std::vector<void (*)(int32_t)>& DefaultSiteHooks() {
  static std::vector<void (*)(int32_t)> hooks;
  return hooks;
}

void JournalLocked(const char* operation, const std::string& args, const void* record, size_t recordSize) {
  State& state = Global();
  if (state.journal.size() >= kJournalLimit) return;
  JournalEntry entry{operation, args, {}, std::this_thread::get_id()};
  if (record != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    entry.record.assign(bytes, bytes + recordSize);
  }
  state.journal.push_back(std::move(entry));
}

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

void CopyText(char* out, size_t width, const std::string& text) {
  std::memset(out, 0, width);
  std::memcpy(out, text.data(), std::min(width - 1, text.size()));
}

// User and password can be set through the environment, which is read anew at each call; a
// variable that is set but empty counts as unset.
SimDevice DefaultDevice() {
  SimDevice device{};
  CopyText(device.address, sizeof device.address, "127.0.0.1");
  device.port = 8000;
  CopyText(device.user, sizeof device.user, Setting("NVR_SIM_USER", "admin"));
  CopyText(device.password, sizeof device.password, Setting("NVR_SIM_PASSWORD", "Sim12345"));
  CopyText(device.serialNumber, sizeof device.serialNumber, "SIM-NVR-0001-20261222");
  device.alarmInputCount = 16;
  device.alarmOutputCount = 4;
  device.diskCount = 2;
  device.deviceType = 101;
  device.analogChannelCount = 4;
  device.startChannel = 1;
  device.ipChannelCount = 8;
  device.startDigitalChannel = 33;
  device.maxSessions = 32;
  return device;
}

// A field filled to its full width has no terminator, so at most width bytes are compared. The
// length test then refuses a longer text that merely begins with the field: in a field of 4,
// "abcd" matches "abcd" but not "abcde".
bool SameText(const char* field, size_t width, const char* text) {
  return std::strncmp(field, text, width) == 0 && std::strlen(text) < width + 1;
}

// Lowest number not in use: with 0, 1 and 3 open it gives 2, so an id can come back soon after its
// logout.
LONG FreeLoginId(const State& state) {
  LONG id = 0;
  while (state.sessions.count(id) != 0) ++id;
  return id;
}


// Journal lines are built before the arguments are checked, so a null pointer has to become text
// here; a std::string must not be built from null.
std::string Text(const char* value) { return value == nullptr ? "(null)" : value; }

// To be called without Lock(): a hook may take it, as the one of the downloads does, and may wait
// for callbacks that need it.
void RunTeardownHooks() {
  for (auto hook : TeardownHooks()) hook();
}

// Appends to both lists together, which keeps users[i] belonging to devices[i]. The index returned
// stays valid until the devices are replaced or reset, since nothing removes a single device.
int32_t AddDeviceLocked(const SimDevice& device, std::vector<Credential> users) {
  State& state = Global();
  state.devices.push_back(device);
  state.users.push_back(std::move(users));
  return static_cast<int32_t>(state.devices.size() - 1);
}

std::vector<Credential> OnlyUserOf(const SimDevice& device) {
  return {Credential{std::string(device.user, strnlen(device.user, sizeof device.user)),
                     std::string(device.password, strnlen(device.password, sizeof device.password))}};
}

void AddDefaultSite() {
  const SimDevice device = DefaultDevice();
  int32_t index;
  {
    std::lock_guard<std::mutex> guard(Lock());
    index = AddDeviceLocked(device, OnlyUserOf(device));
  }
  // Run after the lock is released, so a hook may take Lock(). On first use this is still inside
  // the call_once of EnsureStarted, which a hook must therefore not enter again.
  for (auto hook : DefaultSiteHooks()) hook(index);
}

// The first match wins, so of two devices added with the same address and port the later one is
// not reached by a login.
std::optional<int32_t> DeviceIndexLocked(const std::string& address, uint16_t port) {
  const auto& devices = Global().devices;
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].port == port && SameText(devices[i].address, sizeof devices[i].address, address.c_str()))
      return static_cast<int32_t>(i);
  return std::nullopt;
}

// The error of a login with these credentials, 0 when the device accepts them.
DWORD CredentialErrorLocked(int32_t device, const char* user, const char* password) {
  const auto& users = Global().users[static_cast<size_t>(device)];
  const auto known = std::find_if(users.begin(), users.end(), [&](const Credential& entry) { return entry.user == user; });
  if (known == users.end()) return SIM_ERROR_USER_NOT_EXIST;
  return known->password == password ? 0 : SIM_ERROR_PASSWORD;
}

}  // namespace

// Guards State and also the handle table and settings of the downloads. It is not recursive, and
// the gate of a transfer is taken inside it, never around it.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

void SetLastError(DWORD error) { t_lastError = error; }

// Works once in the process: a later call does not bring the default site back after sim_reset has
// emptied the device list, whereas sim_load_default_site does.
void EnsureStarted() {
  // The site is added on first use rather than at load, once every module has registered its hooks.
  static std::once_flag once;
  std::call_once(once, AddDefaultSite);
}

void Journal(const char* operation, const std::string& args, const void* record, size_t recordSize) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  JournalLocked(operation, args, record, recordSize);
}

namespace {

// Consumes one injected failure of `operation`, setting the last error; false when none is due.
bool TakeFaultLocked(const std::string& operation) {
  State& state = Global();
  auto fault = state.faults.find(operation);
  if (fault == state.faults.end()) return false;
  SetLastError(fault->second.error);
  // A count of 2 refuses two calls and is then erased; -1 is not counted down and lasts until
  // sim_fail with count 0, sim_clear_faults or sim_reset removes it.
  if (fault->second.remaining > 0 && --fault->second.remaining == 0) state.faults.erase(fault);
  return true;
}

}  // namespace

// Common entrance of the vendor operations. The call is journalled first, so refused calls are on
// record too; then come the nth-call fault, the check for initialisation, the fault injected by
// name and those of the site. A caller that gets false returns its failure value at once.
bool Enter(const char* operation, const std::string& args, const void* record, size_t recordSize) {
  EnsureStarted();
  {
    std::lock_guard<std::mutex> guard(Lock());
    State& state = Global();
    JournalLocked(operation, args, record, recordSize);
    // Taken before the check for initialisation, so that calls refused for that reason count as
    // well; the not-initialised error then replaces the injected one.
    const bool nthCallFails = TakeNthCallFault();
    if (!state.initialised) {
      SetLastError(SIM_ERROR_NOT_INITIALISED);
      return false;
    }
    // An nth-call failure ends the test, leaving a fault injected by name for a later call.
    if (nthCallFails || TakeFaultLocked(operation)) return false;
  }
  if (!PassSiteFaults(operation, args)) return false;
  SetLastError(0);
  return true;
}

// Runs the hook set by sim_hold_after as the scope of the operation ends. The object must be
// declared before any lock guard in the operation: locals are destroyed in reverse order, so
// Lock() is then free for this destructor and for the hook.
HoldAfter::~HoldAfter() {
  std::pair<SimHoldHook, void*> hold{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = Global().holds.find(operation_);
    if (found == Global().holds.end()) return;
    hold = found->second;
    // Counted in the same locked section that copies the hook, so sim_hold_after cannot see zero
    // between the copy and the call.
    ++g_holdHooksRunning;
  }
  // What the hook calls must not change what the held operation answered.
  const DWORD lastError = t_lastError;
  hold.first(handle_, hold.second);
  t_lastError = lastError;
  std::lock_guard<std::mutex> guard(Lock());
  --g_holdHooksRunning;
  HoldHooksDone().notify_all();
}

// For faults finer than a whole operation, such as one control code. Unlike Enter it neither
// journals nor counts the call, and true means the call is to fail.
bool TakeFault(const std::string& operation) {
  EnsureStarted();
  {
    std::lock_guard<std::mutex> guard(Lock());
    if (TakeFaultLocked(operation)) return true;
  }
  if (SiteRefuses(operation)) return true;
  SetLastError(0);
  return false;
}

// Needs a user list for each device, matched by index. The reset hooks run first and without the
// lock; sessions go with the old devices, because their indices would point into the new list.
void ReplaceDevices(const std::vector<SimDevice>& devices, const std::vector<std::vector<Credential>>& users) {
  EnsureStarted();
  for (auto hook : ResetHooks()) hook();
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Global();
  state.devices.clear();
  state.users.clear();
  state.sessions.clear();
  for (size_t i = 0; i < devices.size(); ++i) AddDeviceLocked(devices[i], users[i]);
}

std::optional<int32_t> DeviceIndexOfLogin(LONG loginId) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto session = Global().sessions.find(loginId);
  if (session == Global().sessions.end()) return std::nullopt;
  return session->second.device;
}

std::optional<int32_t> DeviceIndexAt(const std::string& address, uint16_t port) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return DeviceIndexLocked(address, port);
}

std::vector<LONG> LoginsOfDevice(int32_t deviceIndex) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<LONG> logins;
  for (const auto& [loginId, session] : Global().sessions)
    if (session.device == deviceIndex) logins.push_back(loginId);
  return logins;
}

// The pair is copied under the lock and called without it, so that the callback can itself use
// vendor operations. It runs on the calling thread, where sim_raise_exception uses one of its own.
void RaiseException(DWORD type, LONG loginId, LONG handle) {
  ExceptionCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> guard(Lock());
    callback = Global().exceptionCallback;
    user = Global().exceptionUser;
  }
  if (callback != nullptr) callback(type, loginId, handle, user);
}

std::optional<SimDevice> DeviceOfLogin(LONG loginId) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Global();
  auto session = state.sessions.find(loginId);
  if (session == state.sessions.end()) return std::nullopt;
  return state.devices[static_cast<size_t>(session->second.device)];
}

std::optional<SimDevice> FindDevice(const std::string& address, uint16_t port) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  const auto index = DeviceIndexLocked(address, port);
  if (!index) return std::nullopt;
  return Global().devices[static_cast<size_t>(*index)];
}

// Two half-open ranges: with start 1 and count 4, and digital start 33 and count 8, channels 1 to
// 4 and 33 to 40 are accepted, and 5 and 41 are not. A count of 0 makes its range empty.
bool HasChannel(const SimDevice& device, int64_t channel) {
  const bool analog = channel >= device.startChannel && channel < device.startChannel + device.analogChannelCount;
  const bool ip = channel >= device.startDigitalChannel &&
                  channel < int64_t{device.startDigitalChannel} + device.ipChannelCount;
  return analog || ip;
}

// Opens the delivery of one alarm message. No value means not initialised, or no listener when one
// was wanted. With a callback in the result the caller must call LeaveMessage on this same thread,
// since the depth is kept per thread; with a null callback nothing was counted and LeaveMessage
// must not follow.
std::optional<MessageTarget> EnterMessage(bool fromListener) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Global();
  if (!state.initialised) return std::nullopt;
  MessageTarget target{state.messageCallback, state.messageUser};
  if (fromListener) {
    if (state.listeners.empty()) return std::nullopt;
    target = state.listeners.rbegin()->second;
  }
  if (target.callback == nullptr) return target;
  ++state.messagesInFlight;
  ++t_messageDepth;
  return target;
}

void LeaveMessage() {
  {
    std::lock_guard<std::mutex> guard(Lock());
    --Global().messagesInFlight;
    --t_messageDepth;
  }
  MessagesDone().notify_all();
}

void AddTeardownHook(void (*hook)()) { TeardownHooks().push_back(hook); }
void AddResetHook(void (*hook)()) { ResetHooks().push_back(hook); }
void AddDefaultSiteHook(void (*hook)(int32_t)) { DefaultSiteHooks().push_back(hook); }

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT BOOL NET_DVR_Init() {
  // Does not go through Enter, which would refuse it for not being initialised; so journal, count
  // and injected fault are handled here.
  EnsureStarted();
  {
    std::lock_guard<std::mutex> guard(Lock());
    JournalLocked("NET_DVR_Init", "", nullptr, 0);
    if (TakeNthCallFault() || TakeFaultLocked("NET_DVR_Init")) return 0;
  }
  if (!LoadSiteOnInit()) return Fail(SIM_ERROR_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(Lock());
  Global().initialised = true;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_Cleanup() {
  if (!Enter("NET_DVR_Cleanup", "")) return 0;
  RunTeardownHooks();
  std::unique_lock<std::mutex> guard(Lock());
  State& state = Global();
  // From here on EnterMessage lets no message in, so the wait below can reach its end. Devices,
  // journal and injected faults are kept; sim_reset is what drops them.
  state.initialised = false;
  state.sessions.clear();
  state.listeners.clear();
  state.exceptionCallback = nullptr;
  state.messageCallback = nullptr;
  WaitForMessagesLocked(guard);
  return 1;
}

VENDOR_EXPORT DWORD NET_DVR_GetLastError() {
  // Goes through Journal rather than Enter, which would overwrite the very error to be returned.
  Journal("NET_DVR_GetLastError", "error=" + std::to_string(t_lastError));
  return t_lastError;
}

VENDOR_EXPORT BOOL NET_DVR_SetExceptionCallBack_V30(DWORD message, void* window, ExceptionCallback callback,
                                                     void* user) {
  if (!Enter("NET_DVR_SetExceptionCallBack_V30", "message=" + std::to_string(message) +
                                                     " window=" + Hex(reinterpret_cast<uintptr_t>(window)) +
                                                     " callback=" + (callback ? "set" : "null") +
                                                     " user=" + Hex(reinterpret_cast<uintptr_t>(user))))
    return 0;
  std::lock_guard<std::mutex> guard(Lock());
  Global().exceptionCallback = callback;
  Global().exceptionUser = user;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_SetDVRMessageCallBack_V30(MessageCallback callback, void* user) {
  if (!Enter("NET_DVR_SetDVRMessageCallBack_V30", std::string("callback=") + (callback ? "set" : "null") +
                                                      " user=" + Hex(reinterpret_cast<uintptr_t>(user))))
    return 0;
  std::lock_guard<std::mutex> guard(Lock());
  Global().messageCallback = callback;
  Global().messageUser = user;
  return 1;
}

VENDOR_EXPORT LONG NET_DVR_StartListen_V30(const char* localAddress, uint16_t port, MessageCallback callback,
                                          void* user) {
  if (!Enter("NET_DVR_StartListen_V30", "address=" + Text(localAddress) + " port=" + std::to_string(port) +
                                            " callback=" + (callback ? "set" : "null") +
                                            " user=" + Hex(reinterpret_cast<uintptr_t>(user))))
    return -1;
  std::lock_guard<std::mutex> guard(Lock());
  const LONG handle = Global().nextListenHandle++;
  Global().listeners[handle] = MessageTarget{callback, user};
  return handle;
}

VENDOR_EXPORT BOOL NET_DVR_StopListen_V30(LONG listenHandle) {
  if (!Enter("NET_DVR_StopListen_V30", "handle=" + std::to_string(listenHandle))) return 0;
  std::unique_lock<std::mutex> guard(Lock());
  // Erased before the wait, so no new message can pick this listener. The wait covers messages in
  // flight from other sources too, as they share one counter.
  if (Global().listeners.erase(listenHandle) == 0) return Fail(SIM_ERROR_ORDER, 0);
  WaitForMessagesLocked(guard);
  return 1;
}

VENDOR_EXPORT LONG NET_DVR_Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                                    void* deviceInfo) {
  // The password itself never enters the journal.
  const std::string args = "address=" + Text(address) + " port=" + std::to_string(port) + " user=" + Text(user) +
                           " password=" + (password ? "given" : "(null)") +
                           " info=" + (deviceInfo ? "given" : "(null)");
  if (!Enter("NET_DVR_Login_V30", args)) return -1;
  if (address == nullptr || user == nullptr || password == nullptr || deviceInfo == nullptr)
    return Fail(SIM_ERROR_PARAMETER, -1);
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Global();
  const auto found = DeviceIndexLocked(address, port);
  if (!found) return Fail(SIM_ERROR_NETWORK, -1);
  const int32_t index = *found;
  if (const DWORD error = CredentialErrorLocked(index, user, password)) return Fail(error, -1);
  const SimDevice* device = &state.devices[static_cast<size_t>(index)];
  const auto open = std::count_if(state.sessions.begin(), state.sessions.end(),
                                  [&](const auto& session) { return session.second.device == index; });
  // A limit of 0 means none. With 32, the login that finds 32 sessions open on this device is
  // refused.
  if (device->maxSessions > 0 && open >= device->maxSessions) return Fail(SIM_ERROR_SESSION_LIMIT, -1);

  uint8_t* info = static_cast<uint8_t*>(deviceInfo);
  // The buffer must hold 80 bytes; what is not set below reads as zero.
  std::memset(info, 0, 80);
  std::memcpy(info, device->serialNumber, 48);
  info[48] = device->alarmInputCount;
  info[49] = device->alarmOutputCount;
  info[50] = device->diskCount;
  info[51] = device->deviceType;
  info[52] = device->analogChannelCount;
  info[53] = device->startChannel;
  // The count of IP channels is split over two bytes: 300 gives 44 here and 1 in byte 68, and 1 *
  // 256 + 44 is 300 again.
  info[55] = static_cast<uint8_t>(device->ipChannelCount & 0xFF);
  info[66] = device->startDigitalChannel;
  info[68] = static_cast<uint8_t>(device->ipChannelCount >> 8);

  const LONG loginId = state.forcedLoginId.value_or(FreeLoginId(state));
  state.forcedLoginId.reset();
  state.sessions[loginId] = Session{index};
  return loginId;
}

VENDOR_EXPORT BOOL NET_DVR_Logout_V30(LONG loginId) {
  // Declared first, so it ends last: the hook runs with the result settled and the lock released.
  // It also runs when Enter or the lookup refuses the logout.
  const HoldAfter hold("NET_DVR_Logout_V30", loginId);
  if (!Enter("NET_DVR_Logout_V30", "login=" + std::to_string(loginId))) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  return Global().sessions.erase(loginId) != 0 ? 1 : Fail(SIM_ERROR_USER_NOT_EXIST, 0);
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

// Teardown comes first, then the resets of the modules, and the shared state goes last. Nth-call
// faults are kept per thread, so it is the one of the calling thread that is disarmed, and its
// call count runs on.
SIM_API void sim_reset(void) {
  EnsureStarted();
  RunTeardownHooks();
  for (auto hook : ResetHooks()) hook();
  ForgetSite();
  t_failingCall = 0;
  std::lock_guard<std::mutex> guard(Lock());
  Global() = State{};
}

SIM_API int32_t sim_add_device(const SimDevice* device) {
  if (device == nullptr) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return AddDeviceLocked(*device, OnlyUserOf(*device));
}

SIM_API void sim_default_device(SimDevice* device) {
  if (device != nullptr) *device = DefaultDevice();
}

SIM_API int32_t sim_device_at(int32_t index, SimDevice* device) {
  if (device == nullptr || index < 0) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  const State& state = Global();
  if (static_cast<size_t>(index) >= state.devices.size()) return -1;
  *device = state.devices[static_cast<size_t>(index)];
  const std::vector<Credential>& users = state.users[static_cast<size_t>(index)];
  // The credentials given are those of the first listed user, which may differ from the fields of
  // the device when ReplaceDevices brought a list of its own.
  if (!users.empty()) {
    CopyText(device->user, sizeof device->user, users.front().user);
    CopyText(device->password, sizeof device->password, users.front().password);
  }
  return 0;
}

SIM_API void sim_load_default_site(void) {
  EnsureStarted();
  AddDefaultSite();
}

// A count above 0 is the number of failures, below 0 means until further notice, and 0 takes the
// fault away; a second call for an operation replaces the first.
SIM_API void sim_fail(const char* operation, int32_t count, uint32_t error) {
  if (operation == nullptr) return;
  std::lock_guard<std::mutex> guard(Lock());
  if (count == 0) {
    Global().faults.erase(operation);
  } else {
    Global().faults[operation] = Fault{count < 0 ? -1 : count, error};
  }
}

SIM_API void sim_fail_nth_call(int32_t n, uint32_t error) {
  // Relative to the calls already made by this thread: after 7 calls, n = 2 aims at number 9, so
  // the next call passes and the one after it fails. Other threads are not affected.
  t_failingCall = n > 0 ? t_callCount + n : 0;
  t_failingCallError = error;
}

SIM_API int64_t sim_call_count(void) { return t_callCount; }

SIM_API void sim_clear_faults(void) {
  t_failingCall = 0;
  std::lock_guard<std::mutex> guard(Lock());
  Global().faults.clear();
}

SIM_API void sim_force_next_login_id(int32_t loginId) {
  std::lock_guard<std::mutex> guard(Lock());
  Global().forcedLoginId = loginId;
}

SIM_API int32_t sim_session_count(void) {
  std::lock_guard<std::mutex> guard(Lock());
  return static_cast<int32_t>(Global().sessions.size());
}

SIM_API int32_t sim_initialised(void) {
  std::lock_guard<std::mutex> guard(Lock());
  return Global().initialised ? 1 : 0;
}

SIM_API int32_t sim_raise_exception(int32_t loginId, uint32_t type) {
  ExceptionCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> guard(Lock());
    callback = Global().exceptionCallback;
    user = Global().exceptionUser;
  }
  if (callback == nullptr) return -1;
  std::thread device([=] { callback(type, loginId, 0, user); });
  device.join();
  return 0;
}

SIM_API int32_t sim_journal_size(void) {
  std::lock_guard<std::mutex> guard(Lock());
  return static_cast<int32_t>(Global().journal.size());
}

// Returns the full length without the terminator, whatever was copied, so a null buffer asks for
// the size. "NET_DVR_Init" with a capacity of 5 writes "NET_" and returns 12.
static int32_t CopyOut(const std::string& text, char* out, int32_t capacity) {
  if (out != nullptr && capacity > 0) {
    const size_t length = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

SIM_API int32_t sim_journal_name(int32_t index, char* out, int32_t capacity) {
  std::lock_guard<std::mutex> guard(Lock());
  const auto& journal = Global().journal;
  if (index < 0 || static_cast<size_t>(index) >= journal.size()) return -1;
  return CopyOut(journal[static_cast<size_t>(index)].operation, out, capacity);
}

SIM_API int32_t sim_journal_args(int32_t index, char* out, int32_t capacity) {
  std::lock_guard<std::mutex> guard(Lock());
  const auto& journal = Global().journal;
  if (index < 0 || static_cast<size_t>(index) >= journal.size()) return -1;
  return CopyOut(journal[static_cast<size_t>(index)].args, out, capacity);
}

SIM_API int32_t sim_journal_record(int32_t index, void* out, int32_t capacity) {
  std::lock_guard<std::mutex> guard(Lock());
  const auto& journal = Global().journal;
  if (index < 0 || static_cast<size_t>(index) >= journal.size()) return -1;
  const auto& record = journal[static_cast<size_t>(index)].record;
  if (out != nullptr && capacity > 0)
    std::memcpy(out, record.data(), std::min(record.size(), static_cast<size_t>(capacity)));
  return static_cast<int32_t>(record.size());
}

SIM_API int32_t sim_journal_by_this_thread(int32_t index) {
  std::lock_guard<std::mutex> guard(Lock());
  const auto& journal = Global().journal;
  if (index < 0 || static_cast<size_t>(index) >= journal.size()) return -1;
  return journal[static_cast<size_t>(index)].thread == std::this_thread::get_id() ? 1 : 0;
}

// Not to be called from inside a hook: the run of that hook is itself counted, so the wait would
// not end.
SIM_API void sim_hold_after(const char* operation, SimHoldHook hook, void* user) {
  if (operation == nullptr) return;
  EnsureStarted();
  std::unique_lock<std::mutex> guard(Lock());
  // The user value of a hook being replaced may be about to go away.
  HoldHooksDone().wait(guard, [] { return g_holdHooksRunning == 0; });
  if (hook == nullptr) {
    Global().holds.erase(operation);
  } else {
    Global().holds[operation] = {hook, user};
  }
}

SIM_API void sim_journal_clear(void) {
  std::lock_guard<std::mutex> guard(Lock());
  Global().journal.clear();
}

}  // extern "C"

