// Shared state of the simulator's modules. Every module decodes vendor records by raw byte
// offset, independently of the plug-in's declarations, so that a wrong layout on either side
// shows up in the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_search.h"

#if defined(_WIN32)
#  define VENDOR_EXPORT extern "C" __declspec(dllexport)
#else
#  define VENDOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace sim {

using BOOL = int32_t;
using LONG = int32_t;
using DWORD = uint32_t;

using ExceptionCallback = void (*)(DWORD type, LONG loginId, LONG handle, void* user);
using MessageCallback = BOOL (*)(LONG command, void* alarmer, char* buffer, DWORD length, void* user);
using DataCallback = void (*)(LONG handle, DWORD dataType, uint8_t* buffer, DWORD size, DWORD user);

// Adds the default site on first use; called at the top of every entry point before locking.
void EnsureStarted();

// The simulator's one lock. Never held while calling into the plug-in.
std::mutex& Lock();

// Journals the call, then decides whether it may go on: false (with the last error set) when the
// SDK is not initialised or a failure was injected for this operation.
bool Enter(const char* operation, const std::string& args, const void* record = nullptr, size_t recordSize = 0);
// Runs the hook set with sim_hold_after for the operation when it goes out of scope. Declared at
// the top of an operation, before its locks, it runs once the operation has done its work and
// released them, on whatever path it returns.
class HoldAfter {
 public:
  HoldAfter(const char* operation, LONG handle) : operation_(operation), handle_(handle) {}
  HoldAfter(const HoldAfter&) = delete;
  HoldAfter& operator=(const HoldAfter&) = delete;
  ~HoldAfter();

 private:
  const char* operation_;
  LONG handle_;
};

// Journals a call without failure checks (NET_DVR_Init, NET_DVR_GetLastError).
void Journal(const char* operation, const std::string& args, const void* record = nullptr, size_t recordSize = 0);

void SetLastError(DWORD error);

// Consumes an injected failure of a finer-grained name than an operation (for instance
// "NET_DVR_GetDVRConfig:3383"), without journalling; true, with the last error set, when one was due.
bool TakeFault(const std::string& operation);

// NET_DVR_GetDVRConfig / NET_DVR_SetDVRConfig and NET_DVR_RemoteControl serve each command through
// the module that owns it, registered at load. A handler runs without the simulator's lock held,
// after the call was journalled, its faults taken and its login checked; it sets the last error
// when it fails. sim_fail("NET_DVR_GetDVRConfig:<command>", ...) fails one command alone.
using ConfigGetter = BOOL (*)(LONG loginId, LONG channel, void* output, DWORD outputSize, DWORD* returned);
using ConfigSetter = BOOL (*)(LONG loginId, LONG channel, const void* input, DWORD inputSize);
using RemoteControlHandler = BOOL (*)(LONG loginId, const void* input, DWORD inputSize);
void AddConfigCommand(DWORD command, ConfigGetter get, ConfigSetter set);
void AddRemoteControlCommand(DWORD command, RemoteControlHandler handler);

// Takes the next scripted answer of `operation` (hcnetsdk_sim_answers.h), after the call was
// journalled and its faults taken: its bytes go into the record as far as it reaches, its length
// into *written when given; empty when none is queued. Takes Lock().
std::optional<int32_t> TakeAnswer(const std::string& operation, void* record, size_t recordSize,
                                  DWORD* written = nullptr);

// Returns `value` after setting the last error: `return Fail(SIM_ERROR_ORDER, -1);`
template <class T>
T Fail(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// The user names and passwords a device accepts.
struct Credential {
  std::string user;
  std::string password;
};

// Puts `devices` in place of every device and session, after the modules forgot what the devices
// held (the reset hooks); users[i] are the credentials of devices[i]. Takes Lock().
void ReplaceDevices(const std::vector<SimDevice>& devices, const std::vector<std::vector<Credential>>& users);
// Devices by their index, in the order they were added. Each takes Lock().
std::optional<int32_t> DeviceIndexOfLogin(LONG loginId);
std::optional<int32_t> DeviceIndexAt(const std::string& address, uint16_t port);
std::vector<LONG> LoginsOfDevice(int32_t deviceIndex);
// Calls the exception callback on this thread, if one is set.
void RaiseException(DWORD type, LONG loginId, LONG handle);

// The site file of NVR_SIM_SITE (sim_site.cpp). LoadSiteOnInit puts it in place, without Lock()
// held; false, with the reason on standard error, when the file is refused. PassSiteFaults decides
// a journalled call by the site's faults (false with the last error set when it fails), and
// SiteRefuses a finer-grained name as TakeFault does; SiteLetsSend is false while the device of a
// login is offline or the channel stalled. ForgetSite ends the site (sim_reset).
bool LoadSiteOnInit();
bool PassSiteFaults(const char* operation, const std::string& args);
bool SiteRefuses(const std::string& operation);
bool SiteLetsSend(LONG loginId, LONG channel);
// Whether the device of a login is a site's device whose streams and playbacks send the sample by
// themselves.
bool SiteSendsSample(LONG loginId);
void ForgetSite();

// What the modules give a device of a site: recordings of the last days on some channels (all of
// them when empty) and one recording, the day's log over the last days, the channels that have
// PTZ, and the live streams open on a login. Each takes Lock().
constexpr int32_t kRecentDays = 7;
void AddRecentRecordings(const SimDevice& device, int32_t days, const std::vector<int32_t>& channels);
void AddRecording(const SimDevice& device, int32_t channel, const SimTime& start, const SimTime& stop, uint8_t fileType);
void AddRecentLog(const SimDevice& device, int32_t days);
void SetPtzChannels(const SimDevice& device, const std::vector<int32_t>& channels);
std::vector<LONG> LiveHandlesOfLogin(LONG loginId);

// The device of a logged-in session; empty for an unknown login.
std::optional<SimDevice> DeviceOfLogin(LONG loginId);
// The device at an address and port; empty when there is none. Takes Lock().
std::optional<SimDevice> FindDevice(const std::string& address, uint16_t port);
// Whether a device channel number is one of the device's analog or IP channels.
bool HasChannel(const SimDevice& device, int64_t channel);

// Where an alarm message goes: the callback set with NET_DVR_SetDVRMessageCallBack_V30 (messages
// of alarm channels) or the one of the latest running listener. EnterMessage gives the target
// (empty without one, a null callback when none is set) and, with a callback, counts the message
// in flight until LeaveMessage: NET_DVR_StopListen_V30 and NET_DVR_Cleanup wait for it.
struct MessageTarget {
  MessageCallback callback;
  void* user;
};
std::optional<MessageTarget> EnterMessage(bool fromListener);
void LeaveMessage();

// Modules tear down their own state (streams, searches, pump threads) through these hooks, run on
// sim_reset and NET_DVR_Cleanup without the simulator's lock held.
void AddTeardownHook(void (*hook)());
// Hooks that forget what devices hold (recordings...), run on sim_reset only, after the teardown.
void AddResetHook(void (*hook)());
// Modules add their part of the default site (recordings...) through these hooks. A hook may take
// Lock() but must not call Enter, Journal or any sim_* function.
void AddDefaultSiteHook(void (*hook)(int32_t deviceIndex));

// The recordings of a device channel that overlap a span (ends included), in catalogue order, and
// the recording of a device with a given name, on any channel.
std::vector<SimRecording> RecordingsOverlapping(const SimDevice& device, int32_t channel, const SimTime& from,
                                                const SimTime& to);
std::optional<SimRecording> RecordingNamed(const SimDevice& device, const std::string& name);

// NET_DVR_PlayBackControl_V40 on a handle that is no playback's, after the call was journalled:
// download transfers answer it; false, with the last error set, when no open transfer has it.
BOOL ServeDownloadControl(LONG handle, DWORD code, void* input, DWORD inputSize, void* output, DWORD* outputSize);

// Little-endian reads of vendor records.
inline uint32_t Read32(const void* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 4);
  return value;
}
inline uint64_t Read64(const void* record, size_t offset) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 8);
  return value;
}
inline uint8_t Read8(const void* record, size_t offset) { return static_cast<const uint8_t*>(record)[offset]; }
inline void Write32(void* record, size_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, 4);
}

std::string Hex(uint64_t value);

}  // namespace sim
