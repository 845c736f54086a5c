// PTZ control: the host's command codes turned into moves, presets, cruises and patterns.
#include <cstring>
#include <string_view>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "ptz/ptz_target.h"
#include "vendor/vendor_ptz.h"

namespace ptz {

namespace {

// The highest speed passed on to the device; larger host values are lowered to it.
constexpr int64_t kMaxSpeed = 7;
constexpr vendor::DWORD kNoCommand = 0xFFFFFFFF;

// Decides which vendor function carries the command out, and so which fields of the request are
// read.
enum class Operation { kMove, kPreset, kCruise, kPattern };

// The vendorCommand of a cruise row is not read: Cruise picks its command from the stop flag.
struct CommandRow {
  int32_t hostCode;
  Operation operation;
  vendor::DWORD vendorCommand;
};

// Codes 6 and 7 map crosswise on purpose: that is what hosts send for the two diagonals.
constexpr CommandRow kCommands[] = {
    {1, Operation::kMove, 21},     {2, Operation::kMove, 22},     {3, Operation::kMove, 23},
    {4, Operation::kMove, 24},     {5, Operation::kMove, 25},     {6, Operation::kMove, 27},
    {7, Operation::kMove, 26},     {8, Operation::kMove, 28},     {9, Operation::kMove, 11},
    {10, Operation::kMove, 12},    {11, Operation::kMove, 13},    {12, Operation::kMove, 14},
    {13, Operation::kMove, 15},    {14, Operation::kMove, 16},
    {15, Operation::kPreset, vendor::kPresetGoTo},
    {16, Operation::kPreset, vendor::kPresetSet},
    {17, Operation::kPreset, vendor::kPresetClear},
    {18, Operation::kCruise, vendor::kCruiseRun},
    {24, Operation::kMove, 2},     {27, Operation::kMove, 6},     {28, Operation::kMove, 7},
    {37, Operation::kPattern, vendor::kPatternStartRecording},
    {38, Operation::kPattern, vendor::kPatternStopRecording},
    {39, Operation::kPattern, vendor::kPatternRun},
    {40, Operation::kPattern, vendor::kPatternStop},
    {49, Operation::kMove, 50},
};

// Codes outside the table still reach the device, as a move it will refuse or ignore.
CommandRow FindCommand(int32_t hostCode) {
  // The first match wins, so each host code must appear in the table only once.
  for (const CommandRow& row : kCommands)
    if (row.hostCode == hostCode) return row;
  // Host code 20, for example, has no row and becomes a move with command 0xFFFFFFFF.
  return CommandRow{hostCode, Operation::kMove, kNoCommand};
}

// One request for all operations, each reading its own part: speedOrPreset is a speed for a move
// and a preset number for a preset, stop matters to moves and cruises, patternNumber to patterns
// alone. presetName is the host's memory and may be null.
struct Request {
  Target target;
  bool stop;
  int32_t patternNumber;
  int64_t speedOrPreset;
  const char* presetName;
};

// The vendor's reason is dropped here; the host sees just 0 or NVR_ERR_PTZ.
int64_t Result(vendor::BOOL succeeded) { return succeeded == vendor::kFalse ? NVR_ERR_PTZ : 0; }

// A speed of 9 becomes 7, and 5 stays 5.
vendor::DWORD ClampedSpeed(int64_t speed) { return core::Low32(speed <= kMaxSpeed ? speed : kMaxSpeed); }

// Start and stop send the same command and differ in the flag alone, so the host must repeat the
// move's code to stop it.
int64_t Move(const Request& request, vendor::DWORD command) {
  return Result(vendor::NET_DVR_PTZControlWithSpeed_Other(request.target.loginId, request.target.Channel(), command,
                                                          request.stop ? 1 : 0, ClampedSpeed(request.speedOrPreset)));
}

// The host's name, cut so that its terminator fits the device's field and no character is split.
void CopyPresetName(const char* name, char (&field)[vendor::kPresetNameLength]) {
  // Without a name the field stays as MakePresetName created it.
  if (name == nullptr) return;
  // Looks at no more bytes than the field has, so a long or unterminated name is not read beyond
  // that.
  const std::string_view text(name, strnlen(name, sizeof field));
  // Leaves one byte for the terminator. A double-byte character that would straddle this limit is
  // dropped whole, which can make the name one byte shorter still.
  const size_t length = platform::AnsiPrefixLength(text, sizeof field - 1);
  std::memcpy(field, text.data(), length);
}

vendor::PresetName MakePresetName(int64_t presetNumber, const char* name) {
  auto record = vendor::SizedRecord<vendor::PresetName>();
  // The device's field has 16 bits, so higher bits are lost: 65537 would become 1.
  record.presetNumber = static_cast<vendor::WORD>(core::Low32(presetNumber) & 0xFFFF);
  CopyPresetName(name, record.name);
  return record;
}

// The preset action itself may fail unreported: the device's answer to the name write decides.
int64_t Preset(const Request& request, vendor::DWORD command) {
  vendor::NET_DVR_PTZPreset_Other(request.target.loginId, request.target.Channel(), command,
                                  core::Low32(request.speedOrPreset));
  vendor::PresetName record = MakePresetName(request.speedOrPreset, request.presetName);
  return Result(vendor::NET_DVR_SetDVRConfig(request.target.loginId, vendor::kSetPresetName, request.target.Channel(),
                                             &record, sizeof record));
}

// The host's cruise command names no route, so running and stopping both address route 1.
constexpr vendor::BYTE kHostCruiseRoute = 1;

// Host code 18 serves for both directions: with stop set it sends kCruiseStop, otherwise
// kCruiseRun.
int64_t Cruise(const Request& request) {
  const vendor::DWORD command = request.stop ? vendor::kCruiseStop : vendor::kCruiseRun;
  return Result(vendor::NET_DVR_PTZCruise_Other(request.target.loginId, request.target.Channel(), command,
                                                kHostCruiseRoute, 1, 1));
}

// Recording and running have separate host codes for start and stop (37 to 40), so the request's
// stop flag is not consulted here.
int64_t Pattern(const Request& request, vendor::DWORD command) {
  auto record = vendor::SizedRecord<vendor::PatternControl>();
  record.channel = core::Low32(request.target.Channel());
  record.command = command;
  record.patternNumber = core::Low32(request.patternNumber);
  return Result(
      vendor::NET_DVR_RemoteControl(request.target.loginId, vendor::kPtzPatternControl, &record, sizeof record));
}

// Looks the host's code up once and passes the vendor command on to the function for its
// operation. A new Operation needs a case here, or it ends in the error below.
int64_t PtzControl(const Request& request, int32_t hostCode) {
  const CommandRow row = FindCommand(hostCode);
  switch (row.operation) {
    case Operation::kMove: return Move(request, row.vendorCommand);
    case Operation::kPreset: return Preset(request, row.vendorCommand);
    case Operation::kCruise: return Cruise(request);
    case Operation::kPattern: return Pattern(request, row.vendorCommand);
  }
  // Not reached while the switch covers every Operation.
  return NVR_ERR_PTZ;
}

}  // namespace

}  // namespace ptz

extern "C" {

NVR_API int64_t SDK_PtzControl(int64_t loginId, int32_t channelIndex, int32_t command, uint8_t stop,
                               int32_t patternNumber, int64_t speedOrPreset, int64_t /*unused*/,
                               const char* presetName) {
  const auto call = core::Export(__func__, "loginId, channelIndex, command, stop, patternNumber, speedOrPreset, "
                                 "presetName",
                                 loginId, channelIndex, command, stop, patternNumber, speedOrPreset,
                                 trace::Text{presetName, vendor::kPresetNameLength});
  return core::Guarded(call, NVR_ERR_PTZ, [&]() -> int64_t {
    // Resolves login and channel before anything is sent; without a target no PTZ command goes
    // out.
    const auto target = ptz::Target::Of(loginId, channelIndex);
    if (!target) return NVR_ERR_PTZ;
    // Any stop value other than 0 counts as stop.
    return ptz::PtzControl(ptz::Request{*target, stop != 0, patternNumber, speedOrPreset, presetName}, command);
  });
}

}  // extern "C"
