// Voice talk and firmware upgrade on the simulated devices: audio compression settings (command
// 1058), voice sessions, and upgrades that read their file and advance over time.
#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_talk_upgrade.h"
#include "sim_internal.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using VoiceCallback = void (*)(LONG handle, char* buffer, DWORD size, uint8_t audioFlag, void* user);

constexpr DWORD kGetAudioCompression = 1058;
constexpr LONG kFirstUpgradeHandle = 1;
// An upgrade that succeeds after 3000 ms with progress 100, used until sim_upgrade_set_plan gives
// another.
constexpr SimUpgradePlan kDefaultPlan{3000, SIM_UPGRADE_SUCCEEDED, 100};

// The reported size is kept apart from the record, so a device can claim a length that differs
// from the bytes it delivers.
struct AudioAnswer {
  std::array<uint8_t, SIM_AUDIO_RECORD_SIZE> record{};
  DWORD returnedSize = SIM_AUDIO_RECORD_SIZE;
};

constexpr AudioAnswer kDefaultAudio{{1, 0, 4, 0, 0, 0, 0, 0}, SIM_AUDIO_RECORD_SIZE};

// The state is what sim_talk_session hands out; it tells only whether a callback was given, so the
// pointer itself is kept beside it for sim_talk_deliver.
struct VoiceSession {
  SimTalkSession state{};
  VoiceCallback callback = nullptr;
};

// The plan is the upgrade's own copy, and progress is worked out from the start time whenever
// someone asks, so no timer or thread drives it.
struct Upgrade {
  SimUpgradeState state{};
  SimUpgradePlan plan{};
  Clock::time_point started;
  bool pinned = false;
};

// All under Lock().
struct TalkUpgradeState {
  std::map<std::string, AudioAnswer> audio;  // by "address:port"
  std::map<LONG, VoiceSession> voices;
  std::map<LONG, Upgrade> upgrades;
  SimUpgradePlan plan = kDefaultPlan;
  // Optional, because any number, 0 and negatives included, may be forced as a handle.
  std::optional<LONG> forcedUpgradeHandle;
  SimUpgradeQueryHook afterProgressQuery = nullptr;
  void* afterProgressQueryUser = nullptr;
};

TalkUpgradeState& Global() {
  static TalkUpgradeState state;
  return state;
}

std::string DeviceKey(const char* address, uint16_t port) { return std::string(address) + ":" + std::to_string(port); }

// The address may fill its array with no terminating zero, so strnlen bounds the read. The result
// must equal the key built from a plain address and port, or settings made through
// sim_talk_set_audio would not be found.
std::string DeviceKey(const SimDevice& device) {
  return DeviceKey(std::string(device.address, strnlen(device.address, sizeof device.address)).c_str(), device.port);
}

template <class Map>
LONG LowestClosedHandle(const Map& sessions, LONG first) {
  // Closed entries stay in the map and their numbers are given out again: with 0 open, 1 closed
  // and 2 open, the result is 1. When all are open the walk ends at the first number not in the
  // map. Caller holds Lock().
  LONG handle = first;
  for (auto found = sessions.find(handle); found != sessions.end() && found->second.state.open != 0;
       found = sessions.find(++handle)) {
  }
  return handle;
}

template <class Map>
int32_t OpenCount(const Map& sessions) {
  return static_cast<int32_t>(std::count_if(sessions.begin(), sessions.end(),
                                            [](const auto& entry) { return entry.second.state.open != 0; }));
}

// Drops sessions and upgrades but keeps what was configured: audio records, plan, forced handle
// and query hook. Forget clears those as well.
void TearDown() {
  std::lock_guard<std::mutex> guard(Lock());
  Global().voices.clear();
  Global().upgrades.clear();
}

void Forget() {
  std::lock_guard<std::mutex> guard(Lock());
  Global() = TalkUpgradeState{};
}

// ---- audio compression ------------------------------------------------------------------------

BOOL GetAudioCompression(LONG loginId, LONG channel, void* output, DWORD outputSize, DWORD* returned) {
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  // The whole record is copied below whatever size is reported, so the buffer must have room for
  // all of it.
  if (outputSize < SIM_AUDIO_RECORD_SIZE) return Fail(SIM_ERROR_PARAMETER, 0);
  // Starts from the default and is replaced only if a record was set for this device. Working on a
  // copy keeps the lock short.
  AudioAnswer answer = kDefaultAudio;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto found = Global().audio.find(DeviceKey(*device));
    if (found != Global().audio.end()) answer = found->second;
  }
  std::memcpy(output, answer.record.data(), answer.record.size());
  if (returned != nullptr) *returned = answer.returnedSize;
  return 1;
}

const bool kRegistered = [] {
  AddConfigCommand(kGetAudioCompression, &GetAudioCompression, nullptr);
  AddTeardownHook(&TearDown);
  AddResetHook(&Forget);
  return true;
}();

// ---- upgrades ---------------------------------------------------------------------------------

// The state and progress an upgrade answers at `now`.
void AdvanceLocked(Upgrade& upgrade, Clock::time_point now) {
  // A pinned upgrade keeps the state and progress it was given, however much time passes.
  if (upgrade.pinned) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - upgrade.started).count();
  // Also catches a duration of 0, which finishes at once and so never reaches the division below.
  if (elapsed >= upgrade.plan.durationMs) {
    upgrade.state.state = upgrade.plan.finalState;
    upgrade.state.progress = upgrade.plan.finalProgress;
    return;
  }
  upgrade.state.state = SIM_UPGRADE_RUNNING;
  // Progress grows evenly towards the plan's final value, not always towards 100: with the default
  // plan 1500 ms give 100 * 1500 / 3000 = 50, and with a final progress of 40 they give 20.
  upgrade.state.progress = static_cast<int32_t>(upgrade.plan.finalProgress * elapsed / upgrade.plan.durationMs);
}

// Caller holds Lock() for as long as it uses the pointer, since a teardown empties the map. A
// closed handle is treated like an unknown one.
Upgrade* FindOpenUpgradeLocked(LONG handle) {
  auto found = Global().upgrades.find(handle);
  if (found == Global().upgrades.end() || found->second.state.open == 0) return nullptr;
  return &found->second;
}

// The whole file, read as a device receives it; false when it cannot be read or is empty.
bool ReadFirmware(const char* path, SimUpgradeState* state) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || bytes.empty()) return false;
  // Size and checksum are kept instead of the bytes, enough to check that the right file arrived.
  // They are set only on success.
  state->fileSize = bytes.size();
  state->fileChecksum = sim_fnv1a64(SIM_FNV_OFFSET, bytes.data(), bytes.size());
  return true;
}

// Lets a null path be journaled, as a std::string must not be built from a null pointer.
std::string Text(const char* value) { return value == nullptr ? "(null)" : value; }

// Answers one query of an open upgrade, counting it.
template <class Pick>
LONG Query(const char* operation, LONG handle, Pick pick) {
  // Time is brought up to date before pick reads the state, so the answer fits the moment of the
  // call. Since pick runs under the lock, it must not take the lock itself. Unknown and closed
  // handles give -1 and are not counted.
  if (!Enter(operation, "handle=" + std::to_string(handle))) return -1;
  std::lock_guard<std::mutex> guard(Lock());
  Upgrade* upgrade = FindOpenUpgradeLocked(handle);
  if (upgrade == nullptr) return Fail(SIM_ERROR_ORDER, -1);
  AdvanceLocked(*upgrade, Clock::now());
  return pick(upgrade->state);
}

}  // namespace

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_StartVoiceCom_V30(LONG loginId, DWORD voiceChannel, BOOL wantUnencoded,
                                            VoiceCallback callback, void* user) {
  if (!Enter("NET_DVR_StartVoiceCom_V30", "login=" + std::to_string(loginId) + " channel=" + std::to_string(voiceChannel) +
                                              " unencoded=" + std::to_string(wantUnencoded) +
                                              " callback=" + (callback ? "set" : "null") +
                                              " user=" + Hex(reinterpret_cast<uintptr_t>(user))))
    return -1;
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  if (!HasChannel(*device, voiceChannel)) return Fail(SIM_ERROR_CHANNEL, -1);
  std::lock_guard<std::mutex> guard(Lock());
  // Choosing the handle and storing the session happen under one lock, so two concurrent starts
  // cannot get the same number.
  const LONG handle = LowestClosedHandle(Global().voices, 0);
  VoiceSession session;
  session.state = SimTalkSession{loginId, voiceChannel, wantUnencoded, callback != nullptr, user, -1, 1};
  session.callback = callback;
  Global().voices[handle] = session;
  return handle;
}

VENDOR_EXPORT BOOL NET_DVR_SetVoiceComClientVolume(LONG voiceHandle, uint16_t volume) {
  if (!Enter("NET_DVR_SetVoiceComClientVolume",
             "handle=" + std::to_string(voiceHandle) + " volume=" + std::to_string(volume)))
    return 0;
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Global().voices.find(voiceHandle);
  if (found == Global().voices.end() || found->second.state.open == 0) return Fail(SIM_ERROR_ORDER, 0);
  found->second.state.volume = volume;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_StopVoiceCom(LONG voiceHandle) {
  if (!Enter("NET_DVR_StopVoiceCom", "handle=" + std::to_string(voiceHandle))) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Global().voices.find(voiceHandle);
  if (found == Global().voices.end() || found->second.state.open == 0) return Fail(SIM_ERROR_ORDER, 0);
  // Only marks the session closed: sim_talk_session can still read it until its handle is reused,
  // while a second stop fails.
  found->second.state.open = 0;
  return 1;
}

VENDOR_EXPORT LONG NET_DVR_Upgrade(LONG loginId, const char* fileName) {
  if (!Enter("NET_DVR_Upgrade", "login=" + std::to_string(loginId) + " path=" + Text(fileName))) return -1;
  if (fileName == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  if (!DeviceOfLogin(loginId)) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  Upgrade upgrade;
  // Read before the lock is taken, so a large file does not hold up other calls, and before the
  // start time is noted, so reading does not count as upgrade time.
  if (!ReadFirmware(fileName, &upgrade.state)) return Fail(SIM_ERROR_FILE, -1);
  upgrade.state.loginId = loginId;
  upgrade.state.open = 1;
  upgrade.state.state = SIM_UPGRADE_RUNNING;
  upgrade.started = Clock::now();
  std::lock_guard<std::mutex> guard(Lock());
  TalkUpgradeState& state = Global();
  // Copied at the start: a plan set later affects later upgrades, not this one.
  upgrade.plan = state.plan;
  const LONG handle = state.forcedUpgradeHandle.value_or(LowestClosedHandle(state.upgrades, kFirstUpgradeHandle));
  // A forced handle serves one upgrade. An attempt that failed earlier in this function leaves it
  // in place for the next.
  state.forcedUpgradeHandle.reset();
  // With no time elapsed this gives progress 0, or the final state at once if the plan's duration
  // is 0.
  AdvanceLocked(upgrade, upgrade.started);
  state.upgrades[handle] = upgrade;
  return handle;
}

VENDOR_EXPORT LONG NET_DVR_GetUpgradeState(LONG upgradeHandle) {
  return Query("NET_DVR_GetUpgradeState", upgradeHandle, [](SimUpgradeState& state) {
    ++state.stateQueries;
    return state.state;
  });
}

VENDOR_EXPORT LONG NET_DVR_GetUpgradeProgress(LONG upgradeHandle) {
  const LONG progress = Query("NET_DVR_GetUpgradeProgress", upgradeHandle, [](SimUpgradeState& state) {
    ++state.progressQueries;
    return state.progress;
  });
  SimUpgradeQueryHook hook;
  void* user;
  {
    std::lock_guard<std::mutex> guard(Lock());
    hook = Global().afterProgressQuery;
    user = Global().afterProgressQueryUser;
  }
  // Called with the lock released, so the hook may itself pin or close the upgrade. The progress
  // was taken before, so such a change shows only in the next query. The hook runs after a failed
  // query too.
  if (hook != nullptr) hook(upgradeHandle, user);
  return progress;
}

VENDOR_EXPORT BOOL NET_DVR_CloseUpgradeHandle(LONG upgradeHandle) {
  // Declared before the lock guard and so destroyed after it: whatever it does at the end of the
  // call happens without this function's lock.
  const HoldAfter hold("NET_DVR_CloseUpgradeHandle", upgradeHandle);
  if (!Enter("NET_DVR_CloseUpgradeHandle", "handle=" + std::to_string(upgradeHandle))) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  Upgrade* upgrade = FindOpenUpgradeLocked(upgradeHandle);
  if (upgrade == nullptr) return Fail(SIM_ERROR_ORDER, 0);
  // Fixes the final reading, because closed upgrades no longer advance: one closed after 1500 of
  // 3000 ms stays at half its final progress.
  AdvanceLocked(*upgrade, Clock::now());
  upgrade->state.open = 0;
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_talk_set_audio(const char* address, uint16_t port, const uint8_t record[SIM_AUDIO_RECORD_SIZE],
                                   uint32_t returnedSize) {
  if (address == nullptr || record == nullptr) return -1;
  AudioAnswer answer;
  std::copy(record, record + SIM_AUDIO_RECORD_SIZE, answer.record.begin());
  answer.returnedSize = returnedSize;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  Global().audio[DeviceKey(address, port)] = answer;
  return 0;
}

SIM_API int32_t sim_talk_session(int32_t handle, SimTalkSession* session) {
  if (session == nullptr) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Global().voices.find(handle);
  // Closed sessions are still found; -1 means the handle was never used or its session was
  // cleared.
  if (found == Global().voices.end()) return -1;
  *session = found->second.state;
  return 0;
}

SIM_API int32_t sim_talk_open_count(void) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return OpenCount(Global().voices);
}

SIM_API int32_t sim_talk_deliver(int32_t handle, const void* data, uint32_t size) {
  VoiceCallback callback;
  void* user;
  {
    EnsureStarted();
    std::lock_guard<std::mutex> guard(Lock());
    auto found = Global().voices.find(handle);
    if (found == Global().voices.end() || found->second.state.open == 0) return -1;
    // Taken out under the lock and called after it is released, so the callback may use the voice
    // functions, such as stopping its own session.
    callback = found->second.callback;
    user = found->second.state.user;
  }
  // The results differ: -1 for a session that is not open, 0 for one without a callback, 1 once
  // the callback has returned.
  if (callback == nullptr) return 0;
  std::vector<char> block(size);
  if (data != nullptr) std::memcpy(block.data(), data, size);
  // The callback runs on a thread other than the caller's. Joining it keeps the block and the
  // captured locals alive until it is done. Null data is passed on as null together with the given
  // size.
  std::thread device([&] { callback(handle, data ? block.data() : nullptr, size, 0, user); });
  device.join();
  return 1;
}

SIM_API void sim_upgrade_set_plan(const SimUpgradePlan* plan) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  Global().plan = plan != nullptr ? *plan : kDefaultPlan;
}

SIM_API int32_t sim_upgrade_pin(int32_t handle, int32_t state, int32_t progress) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  Upgrade* upgrade = FindOpenUpgradeLocked(handle);
  if (upgrade == nullptr) return -1;
  // Nothing removes the pin; it ends when the handle's record is replaced or cleared.
  upgrade->pinned = true;
  upgrade->state.state = state;
  upgrade->state.progress = progress;
  return 0;
}

SIM_API void sim_upgrade_force_next_handle(int32_t handle) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  Global().forcedUpgradeHandle = handle;
}

SIM_API void sim_upgrade_after_progress_query(SimUpgradeQueryHook hook, void* user) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  // Function and argument change under one lock, so a query never pairs a new hook with an old
  // argument. A null hook turns the call off.
  Global().afterProgressQuery = hook;
  Global().afterProgressQueryUser = user;
}

SIM_API int32_t sim_upgrade_state(int32_t handle, SimUpgradeState* state) {
  if (state == nullptr) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Global().upgrades.find(handle);
  if (found == Global().upgrades.end()) return -1;
  // Looking here brings an open upgrade up to date but raises no query count, so a check does not
  // disturb what it measures.
  if (found->second.state.open != 0) AdvanceLocked(found->second, Clock::now());
  *state = found->second.state;
  return 0;
}

SIM_API int32_t sim_upgrade_open_count(void) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  // A finished upgrade still counts as open until its handle is closed.
  return OpenCount(Global().upgrades);
}

}  // extern "C"
