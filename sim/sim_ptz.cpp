// PTZ heads of the simulated devices: moves, switches, presets with their names, cruise routes and
// patterns.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "hcnetsdk_sim_ptz.h"
#include "sim_internal.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using WORD = uint16_t;
using BYTE = uint8_t;

// Keeps one Head per device address, port and channel and changes it on two paths. Vendor calls
// and numbered commands pass through WithHead, which checks login, channel and PTZ support;
// control surface calls that address a head pass through OnHead, which skips those checks. Both
// hold Lock() while a lambda works on the head, so helpers ending in Locked expect it to be held.
// No timer drives the movement: a move is kept as command, speed and start time, and FoldLocked
// turns the elapsed time into a position when one is needed.
constexpr DWORD kSetPresetName = 3382;
constexpr DWORD kGetPresetNames = 3383;
constexpr DWORD kPatternControl = 3313;
constexpr DWORD kPresetNameSize = 104;
constexpr DWORD kPatternControlSize = 80;
constexpr size_t kNameSize = 32;
constexpr size_t kCruiseRecordSize = 128;

// ---- heads ------------------------------------------------------------------------------------

struct Preset {
  // Naming and positioning are separate commands, so a preset can have a name while this is still
  // false. Going to it needs true.
  bool set = false;
  // A name of 32 bytes fills the field without a terminator, so read it by length.
  char name[kNameSize] = {};
  WORD pan = 0, tilt = 0, zoom = 0;
};

using Route = std::array<SimCruisePoint, SIM_PTZ_ROUTE_POINTS>;

// Fractions are kept so that frequent folding does not lose small steps to rounding. Moves wrap
// pan at 3600 and hold tilt within 0 to 900, zoom within 10 to 400, focus and iris within 0 to
// 1000.
struct Position {
  double pan = 1800, tilt = 450, zoom = 10, focus = 500, iris = 500;
};

// While a move runs, position is the place at moveSince, not the present one; call FoldLocked
// before reading it.
struct Head {
  Position position;
  // 0 means no move: kMotions has no such command, so FoldLocked then only restarts the clock.
  DWORD moveCommand = 0;
  DWORD moveSpeed = 0;
  Clock::time_point moveSince;
  bool light = false, aux1 = false, aux2 = false;
  // 0 means none, here and in the next two fields; valid numbers start at 1.
  int32_t cruiseRoute = 0;
  int32_t recordingPattern = 0;
  int32_t runningPattern = 0;
  // Bit n - 1 stands for pattern n: with patterns 1 and 3 recorded the value is 5.
  uint32_t recordedPatterns = 0;
  std::array<Preset, SIM_PTZ_PRESETS> presets;
  std::map<int32_t, Route> routes;
};

using HeadKey = std::tuple<std::string, uint16_t, int32_t>;

// Guarded by Lock().
std::map<HeadKey, Head>& Heads() {
  // Built on first use, so it does not depend on the order of static initialization. A reference
  // to a Head survives the adding of other heads, but not ForgetHeads.
  static std::map<HeadKey, Head> heads;
  return heads;
}

// The search ends with the array, so an address that fills it without a terminating zero is still
// read within bounds.
std::string AddressOf(const SimDevice& device) {
  const char* end = std::find(device.address, device.address + sizeof device.address, '\0');
  return std::string(device.address, end);
}

// Devices whose PTZ is limited to some channels, by address and port; the others have it on all.
std::map<std::pair<std::string, uint16_t>, std::set<int32_t>>& PtzChannels() {
  static std::map<std::pair<std::string, uint16_t>, std::set<int32_t>> channels;
  return channels;
}

// No entry means no limit, whereas an entry with an empty set refuses every channel.
bool HasPtzLocked(const SimDevice& device, int32_t channel) {
  auto limited = PtzChannels().find({AddressOf(device), device.port});
  return limited == PtzChannels().end() || limited->second.count(channel) != 0;
}

// The first access creates the head at its default position, so merely reading an unused head adds
// it to the map.
Head& HeadLocked(const std::string& address, uint16_t port, int32_t channel) {
  return Heads()[HeadKey{address, port, channel}];
}

// ---- moves ------------------------------------------------------------------------------------

// Units a second per speed step, and the direction of every move command.
constexpr double kPanTiltRate = 60, kZoomRate = 20, kLensRate = 50;

// The axis fields are signs: 1 raises the value, -1 lowers it, 0 leaves it alone.
struct Motion {
  DWORD command;
  double pan, tilt, zoom, focus, iris;
};

// Diagonals drive two axes at once: 25 lowers pan while it raises tilt. 24 and 50 move the head
// alike, but moveCommand tells them apart.
constexpr Motion kMotions[] = {
    {21, 0, 1, 0, 0, 0},  {22, 0, -1, 0, 0, 0}, {23, -1, 0, 0, 0, 0}, {24, 1, 0, 0, 0, 0},
    {25, -1, 1, 0, 0, 0}, {26, 1, 1, 0, 0, 0},  {27, -1, -1, 0, 0, 0}, {28, 1, -1, 0, 0, 0},
    {11, 0, 0, 1, 0, 0},  {12, 0, 0, -1, 0, 0}, {13, 0, 0, 0, -1, 0},  {14, 0, 0, 0, 1, 0},
    {15, 0, 0, 0, 0, 1},  {16, 0, 0, 0, 0, -1}, {50, 1, 0, 0, 0, 0},
};

// On/off outputs, kept out of kMotions because they need no speed and do not disturb a running
// move.
constexpr DWORD kLight = 2, kAux1 = 6, kAux2 = 7;

const Motion* FindMotion(DWORD command) {
  for (const Motion& motion : kMotions)
    if (motion.command == command) return &motion;
  return nullptr;
}

double Clamp(double value, double low, double high) { return std::min(std::max(value, low), high); }

// Brings the position up to the present and restarts the running move's clock from there.
void FoldLocked(Head& head) {
  // Read once, so that this interval ends exactly where the next begins and no time is lost or
  // counted twice.
  const Clock::time_point now = Clock::now();
  const Motion* motion = FindMotion(head.moveCommand);
  if (motion != nullptr) {
    const double seconds = std::chrono::duration<double>(now - head.moveSince).count();
    // Two seconds at speed 3 make 6 steps: 360 units of pan or tilt, 120 of zoom, 300 of focus or
    // iris.
    const double steps = seconds * head.moveSpeed;
    Position& p = head.position;
    // fmod keeps the sign of its argument, so 16 full turns are added before wrapping. From 100,
    // one second of command 23 at speed 2 gives 100 - 120 + 57600 = 57580, which wraps to 3580.
    p.pan = std::fmod(p.pan + motion->pan * kPanTiltRate * steps + 3600.0 * 16, 3600.0);
    // The clamped value is what gets stored, so a reversed move leaves the end stop at once
    // instead of first working off an overshoot.
    p.tilt = Clamp(p.tilt + motion->tilt * kPanTiltRate * steps, 0, 900);
    p.zoom = Clamp(p.zoom + motion->zoom * kZoomRate * steps, 10, 400);
    p.focus = Clamp(p.focus + motion->focus * kLensRate * steps, 0, 1000);
    p.iris = Clamp(p.iris + motion->iris * kLensRate * steps, 0, 1000);
  }
  // Set for an idle head too, so a move started right after a fold counts from now.
  head.moveSince = now;
}

WORD Raw(double value) { return static_cast<WORD>(std::lround(value)); }

// The fold has to come first: once command and speed are cleared, the distance covered since
// moveSince can no longer be computed.
void StopMoveLocked(Head& head) {
  FoldLocked(head);
  head.moveCommand = 0;
  head.moveSpeed = 0;
}

bool* SwitchedOutput(Head& head, DWORD command) {
  switch (command) {
    case kLight: return &head.light;
    case kAux1: return &head.aux1;
    case kAux2: return &head.aux2;
    default: return nullptr;
  }
}

bool SwitchLocked(Head& head, DWORD command, bool on) {
  bool* output = SwitchedOutput(head, command);
  if (output == nullptr) return false;
  *output = on;
  return true;
}

BOOL ControlLocked(Head& head, DWORD command, bool stop, DWORD speed) {
  // Switches come first and read stop as off: command 2 turns the light on with stop 0 and off
  // otherwise, whatever the speed.
  if (SwitchLocked(head, command, !stop)) return 1;
  if (FindMotion(command) == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  // A stop ignores the speed and ends whichever move is running: 22 with stop set also ends a move
  // begun by 21.
  if (stop) {
    StopMoveLocked(head);
    return 1;
  }
  // Tested before anything changes, so a refused speed leaves the running move, cruise or pattern
  // as it was.
  if (speed < 1 || speed > 7) return Fail(SIM_ERROR_PARAMETER, 0);
  // Books the distance of the previous move before its command is overwritten. The new move then
  // ends a cruise or a pattern run, but not a recording.
  StopMoveLocked(head);
  head.cruiseRoute = 0;
  head.runningPattern = 0;
  head.moveCommand = command;
  head.moveSpeed = speed;
  return 1;
}

// ---- presets ----------------------------------------------------------------------------------

constexpr DWORD kPresetSet = 8, kPresetClear = 9, kPresetGoTo = 39;

bool IsPresetNumber(uint32_t number) { return number >= 1 && number <= SIM_PTZ_PRESETS; }

// The fold makes a preset stored during a move hold the place reached at that moment; the move
// goes on. The name is kept, and focus and iris are not part of a preset.
void StoreLocked(Head& head, Preset& preset) {
  FoldLocked(head);
  preset.set = true;
  preset.pan = Raw(head.position.pan);
  preset.tilt = Raw(head.position.tilt);
  preset.zoom = Raw(head.position.zoom);
}

BOOL PresetLocked(Head& head, DWORD command, uint32_t number) {
  // The check must precede the index, since number 0 would wrap around in number - 1.
  if (!IsPresetNumber(number)) return Fail(SIM_ERROR_PARAMETER, 0);
  Preset& preset = head.presets[number - 1];
  switch (command) {
    case kPresetSet: StoreLocked(head, preset); return 1;
    // Drops the name together with the position.
    case kPresetClear: preset = Preset{}; return 1;
    case kPresetGoTo:
      if (!preset.set) return Fail(SIM_ERROR_PARAMETER, 0);
      // Without this stop the next fold would carry the head away from the preset. The jump takes
      // no time, and focus and iris keep their values.
      StopMoveLocked(head);
      head.position.pan = preset.pan;
      head.position.tilt = preset.tilt;
      head.position.zoom = preset.zoom;
      return 1;
    default: return Fail(SIM_ERROR_PARAMETER, 0);
  }
}

// ---- cruise routes ----------------------------------------------------------------------------

constexpr DWORD kCruiseRun = 37, kCruiseStop = 38;

// Takes 64 bits so that BYTE, LONG and int32_t arguments arrive without narrowing.
bool IsRoute(int64_t route) { return route >= 1 && route <= SIM_PTZ_ROUTES; }

// Preset 0 marks an empty slot. One filled slot is enough, so a route may have gaps.
bool RouteHasPoints(const Route& route) {
  return std::any_of(route.begin(), route.end(), [](const SimCruisePoint& point) { return point.preset != 0; });
}

BOOL CruiseLocked(Head& head, DWORD command, BYTE route) {
  if (!IsRoute(route)) return Fail(SIM_ERROR_PARAMETER, 0);
  if (command == kCruiseStop) {
    // Route 0 was refused above, so an idle head, whose cruiseRoute is 0, cannot match and gives
    // the order error.
    if (head.cruiseRoute != route) return Fail(SIM_ERROR_ORDER, 0);
    head.cruiseRoute = 0;
    return 1;
  }
  if (command != kCruiseRun) return Fail(SIM_ERROR_PARAMETER, 0);
  auto found = head.routes.find(route);
  // A route that is absent and one with only empty slots fail alike. Using find instead of
  // operator[] keeps the query from creating the route.
  if (found == head.routes.end() || !RouteHasPoints(found->second)) return Fail(SIM_ERROR_ORDER, 0);
  StopMoveLocked(head);
  head.runningPattern = 0;
  // Only the number is kept; the position does not travel through the presets of the route.
  head.cruiseRoute = route;
  return 1;
}

void WriteRoute(const Route& route, void* record) {
  auto* bytes = static_cast<uint8_t*>(record);
  // A point takes four bytes, so the third starts at byte 8. Its last byte and the unused tail
  // stay zero from this call.
  std::memset(bytes, 0, kCruiseRecordSize);
  for (size_t i = 0; i < route.size(); ++i) {
    bytes[4 * i] = route[i].preset;
    bytes[4 * i + 1] = route[i].dwell;
    bytes[4 * i + 2] = route[i].speed;
  }
}

// ---- patterns ---------------------------------------------------------------------------------

constexpr DWORD kPatternStartRecording = 34, kPatternStopRecording = 35, kPatternRun = 36, kPatternStop = 44;

BOOL PatternLocked(Head& head, DWORD command, uint32_t number) {
  if (number < 1 || number > SIM_PTZ_PATTERNS) return Fail(SIM_ERROR_PARAMETER, 0);
  const auto pattern = static_cast<int32_t>(number);
  const uint32_t bit = 1u << (number - 1);
  switch (command) {
    case kPatternStartRecording:
      // A head records one pattern at a time; a second start fails even for the same number.
      if (head.recordingPattern != 0) return Fail(SIM_ERROR_ORDER, 0);
      head.recordingPattern = pattern;
      return 1;
    case kPatternStopRecording:
      if (head.recordingPattern != pattern) return Fail(SIM_ERROR_ORDER, 0);
      head.recordingPattern = 0;
      // Only the fact of the recording is kept, not the movements. Recording the pattern again
      // leaves the bit set.
      head.recordedPatterns |= bit;
      return 1;
    case kPatternRun:
      // An open recording blocks the run of any pattern, not just of the one being recorded.
      if ((head.recordedPatterns & bit) == 0 || head.recordingPattern != 0) return Fail(SIM_ERROR_ORDER, 0);
      // Starting a move, a cruise or a pattern run clears the other two, so they do not overlap.
      StopMoveLocked(head);
      head.cruiseRoute = 0;
      head.runningPattern = pattern;
      return 1;
    case kPatternStop:
      if (head.runningPattern != pattern) return Fail(SIM_ERROR_ORDER, 0);
      head.runningPattern = 0;
      return 1;
    default: return Fail(SIM_ERROR_PARAMETER, 0);
  }
}

// ---- access from the vendor operations ----------------------------------------------------------

// Runs `action` on the head of a login's channel under the simulator's lock; refuses unknown
// logins and channels the device does not have.
template <class Action>
BOOL WithHead(LONG loginId, int64_t channel, Action action) {
  // Failures are reported in a fixed order: login, channel, PTZ support, then whatever the action
  // itself refuses.
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  // Held until the action has returned. std::mutex is not recursive, so an action must not take
  // Lock() again.
  std::lock_guard<std::mutex> guard(Lock());
  if (!HasPtzLocked(*device, static_cast<int32_t>(channel))) return Fail(SIM_ERROR_NOT_SUPPORTED, 0);
  return action(HeadLocked(AddressOf(*device), device->port, static_cast<int32_t>(channel)));
}

// ---- numbered commands --------------------------------------------------------------------------

BOOL SetPresetName(LONG loginId, LONG channel, const void* input, DWORD inputSize) {
  // The passed size is tested first, so the size word is not read from a buffer of another length.
  if (inputSize != kPresetNameSize || Read32(input, 0) != kPresetNameSize) return Fail(SIM_ERROR_PARAMETER, 0);
  // Only the low 16 bits count: 0x00010005 means preset 5.
  const uint32_t number = Read32(input, 4) & 0xFFFF;
  return WithHead(loginId, channel, [&](Head& head) -> BOOL {
    if (!IsPresetNumber(number)) return Fail(SIM_ERROR_PARAMETER, 0);
    // Copies the field whole, terminated or not, and leaves the set flag alone, so naming a preset
    // does not make it reachable.
    std::memcpy(head.presets[number - 1].name, static_cast<const uint8_t*>(input) + 8, kNameSize);
    return 1;
  });
}

void WritePresetRecord(const Preset& preset, uint32_t number, uint8_t* record) {
  std::memset(record, 0, kPresetNameSize);
  Write32(record, 0, kPresetNameSize);
  // Gathered in this order so that the last copy can move pan, tilt and zoom as one block to bytes
  // 40 to 45, in the byte order of the host.
  const WORD fields[] = {static_cast<WORD>(number), preset.pan, preset.tilt, preset.zoom};
  std::memcpy(record + 4, &fields[0], 2);
  std::memcpy(record + 8, preset.name, kNameSize);
  std::memcpy(record + 40, &fields[1], 6);
}

BOOL GetPresetNames(LONG loginId, LONG channel, void* output, DWORD outputSize, DWORD* returned) {
  constexpr DWORD kListSize = kPresetNameSize * SIM_PTZ_PRESETS;
  // Before the call, the first word of the output must hold the size of one record, 104, not that
  // of the list.
  if (outputSize < kListSize || Read32(output, 0) != kPresetNameSize) return Fail(SIM_ERROR_PARAMETER, 0);
  return WithHead(loginId, channel, [&](Head& head) -> BOOL {
    auto* bytes = static_cast<uint8_t*>(output);
    // Unset presets are written too, which fixes the place of each record: preset 3 starts at byte
    // 208.
    for (uint32_t i = 0; i < SIM_PTZ_PRESETS; ++i)
      WritePresetRecord(head.presets[i], i + 1, bytes + kPresetNameSize * i);
    if (returned != nullptr) *returned = kListSize;
    return 1;
  });
}

BOOL PatternControl(LONG loginId, const void* input, DWORD inputSize) {
  if (inputSize != kPatternControlSize || Read32(input, 0) != kPatternControlSize) return Fail(SIM_ERROR_PARAMETER, 0);
  // The channel comes from the buffer here, not from a parameter as in the two preset name
  // commands.
  const auto channel = static_cast<LONG>(Read32(input, 4));
  const DWORD command = Read32(input, 8);
  const uint32_t number = Read32(input, 12);
  return WithHead(loginId, channel, [&](Head& head) { return PatternLocked(head, command, number); });
}

// ---- the default site -------------------------------------------------------------------------

constexpr int32_t kDefaultPtzChannel = 1;

void AddDefaultRoutes(int32_t /*deviceIndex*/) {
  SimDevice device{};
  sim_default_device(&device);  // a plain copy: takes no lock, journals nothing
  std::lock_guard<std::mutex> guard(Lock());
  // Reached by address, with no login involved; the head is created if it does not exist yet.
  Head& head = HeadLocked(AddressOf(device), device.port, kDefaultPtzChannel);
  head.routes[1] = Route{{{1, 5, 4}, {2, 5, 4}, {3, 10, 4}}};
  // Route 2 has an empty slot in the middle, yet it can be run because RouteHasPoints needs only
  // one filled slot.
  head.routes[2] = Route{{{2, 8, 6}, {0, 0, 0}, {3, 8, 6}}};
}

void ForgetHeads() {
  std::lock_guard<std::mutex> guard(Lock());
  Heads().clear();
  // Lifts the PTZ limits as well, so they have to be set again after a reset.
  PtzChannels().clear();
}

// The initializer registers the hooks and commands as a side effect. In AddConfigCommand the
// reading handler comes before the writing one, and null fills the place of the direction a
// command lacks.
const bool kRegistered = [] {
  AddResetHook(&ForgetHeads);
  AddDefaultSiteHook(&AddDefaultRoutes);
  AddConfigCommand(kSetPresetName, nullptr, &SetPresetName);
  AddConfigCommand(kGetPresetNames, &GetPresetNames, nullptr);
  AddRemoteControlCommand(kPatternControl, &PatternControl);
  return true;
}();

std::string Args(LONG loginId, LONG channel, DWORD command) {
  return "login=" + std::to_string(loginId) + " channel=" + std::to_string(channel) +
         " command=" + std::to_string(command);
}

// ---- control surface helpers ------------------------------------------------------------------

template <class Action>
int32_t OnHead(const char* address, uint16_t port, int32_t channel, Action action) {
  if (address == nullptr) return -1;
  // Has to stay ahead of the guard if startup runs hooks, since the ones registered here take
  // Lock() themselves.
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  // Neither the device list nor PtzChannels is consulted, so any address, port and channel gets a
  // head.
  return action(HeadLocked(address, port, channel));
}

void CopyName(const char* name, char* field) {
  std::memset(field, 0, kNameSize);
  // A 40-character name keeps its first 32 bytes without a terminator; a shorter one is padded
  // with zeros, and null leaves the field blank.
  if (name != nullptr) std::memcpy(field, name, strnlen(name, kNameSize));
}

}  // namespace

// Replaces the earlier limit as a whole. An empty list does not lift it but leaves the device
// without PTZ. Existing heads stay in the map.
void SetPtzChannels(const SimDevice& device, const std::vector<int32_t>& channels) {
  std::lock_guard<std::mutex> guard(Lock());
  PtzChannels()[{AddressOf(device), device.port}] = std::set<int32_t>(channels.begin(), channels.end());
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT BOOL NET_DVR_PTZControlWithSpeed_Other(LONG loginId, LONG channel, DWORD command, DWORD stop,
                                                     DWORD speed) {
  const std::string args =
      Args(loginId, channel, command) + " stop=" + std::to_string(stop) + " speed=" + std::to_string(speed);
  // If Enter returns false, the call ends with 0 before login or head is looked at.
  if (!Enter("NET_DVR_PTZControlWithSpeed_Other", args)) return 0;
  return WithHead(loginId, channel, [&](Head& head) { return ControlLocked(head, command, stop != 0, speed); });
}

VENDOR_EXPORT BOOL NET_DVR_PTZPreset_Other(LONG loginId, LONG channel, DWORD command, DWORD presetNumber) {
  if (!Enter("NET_DVR_PTZPreset_Other", Args(loginId, channel, command) + " preset=" + std::to_string(presetNumber)))
    return 0;
  return WithHead(loginId, channel, [&](Head& head) { return PresetLocked(head, command, presetNumber); });
}

VENDOR_EXPORT BOOL NET_DVR_PTZCruise_Other(LONG loginId, LONG channel, DWORD command, BYTE route, BYTE point,
                                           WORD value) {
  const std::string args = Args(loginId, channel, command) + " route=" + std::to_string(route) +
                           " point=" + std::to_string(point) + " value=" + std::to_string(value);
  if (!Enter("NET_DVR_PTZCruise_Other", args)) return 0;
  // The point and value arguments appear only in the argument text; they do not edit the route.
  return WithHead(loginId, channel, [&](Head& head) { return CruiseLocked(head, command, route); });
}

VENDOR_EXPORT BOOL NET_DVR_GetPTZCruise(LONG loginId, LONG channel, LONG route, void* cruise) {
  const std::string args =
      "login=" + std::to_string(loginId) + " channel=" + std::to_string(channel) + " route=" + std::to_string(route);
  if (!Enter("NET_DVR_GetPTZCruise", args)) return 0;
  // No size is passed, so the caller must provide 128 bytes. These two checks come before the
  // login is examined.
  if (cruise == nullptr || !IsRoute(route)) return Fail(SIM_ERROR_PARAMETER, 0);
  return WithHead(loginId, channel, [&](Head& head) -> BOOL {
    auto found = head.routes.find(route);
    // Reading a route that is not stored is a parameter error, while running one is an order
    // error.
    if (found == head.routes.end()) return Fail(SIM_ERROR_PARAMETER, 0);
    WriteRoute(found->second, cruise);
    return 1;
  });
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_ptz_head(const char* address, uint16_t port, int32_t channel, SimPtzHead* out) {
  if (out == nullptr) return -1;
  return OnHead(address, port, channel, [&](Head& head) {
    // Brings a running move up to date, so repeated calls show the head in motion.
    FoldLocked(head);
    const Position& p = head.position;
    *out = SimPtzHead{};
    out->pan = Raw(p.pan);
    out->tilt = Raw(p.tilt);
    out->zoom = Raw(p.zoom);
    out->focus = Raw(p.focus);
    out->iris = Raw(p.iris);
    out->moveCommand = head.moveCommand;
    out->moveSpeed = head.moveSpeed;
    out->light = head.light;
    out->aux1 = head.aux1;
    out->aux2 = head.aux2;
    out->cruiseRoute = head.cruiseRoute;
    out->recordingPattern = head.recordingPattern;
    out->runningPattern = head.runningPattern;
    out->recordedPatterns = head.recordedPatterns;
    return 0;
  });
}

SIM_API int32_t sim_ptz_set_position(const char* address, uint16_t port, int32_t channel, uint16_t pan,
                                     uint16_t tilt, uint16_t zoom) {
  return OnHead(address, port, channel, [&](Head& head) {
    // Ends the move first; otherwise the next fold would add its distance to the new position.
    StopMoveLocked(head);
    head.position.pan = pan;
    head.position.tilt = tilt;
    head.position.zoom = zoom;
    return 0;
  });
}

SIM_API int32_t sim_ptz_set_preset(const char* address, uint16_t port, int32_t channel, uint32_t number,
                                   const char* name, uint16_t pan, uint16_t tilt, uint16_t zoom) {
  if (!IsPresetNumber(number)) return -1;
  return OnHead(address, port, channel, [&](Head& head) {
    Preset& preset = head.presets[number - 1];
    preset.set = true;
    // A null name blanks the earlier one instead of keeping it.
    CopyName(name, preset.name);
    preset.pan = pan;
    preset.tilt = tilt;
    preset.zoom = zoom;
    return 0;
  });
}

SIM_API int32_t sim_ptz_preset(const char* address, uint16_t port, int32_t channel, uint32_t number,
                               SimPtzPreset* out) {
  if (out == nullptr || !IsPresetNumber(number)) return -1;
  return OnHead(address, port, channel, [&](Head& head) {
    const Preset& preset = head.presets[number - 1];
    *out = SimPtzPreset{};
    // An unset preset is not a failure: the call returns 0 and reports it through this flag.
    out->set = preset.set ? 1 : 0;
    std::memcpy(out->name, preset.name, kNameSize);
    out->pan = preset.pan;
    out->tilt = preset.tilt;
    out->zoom = preset.zoom;
    return 0;
  });
}

SIM_API int32_t sim_ptz_set_route(const char* address, uint16_t port, int32_t channel, int32_t route,
                                  const SimCruisePoint* points, int32_t count) {
  if (!IsRoute(route) || count < 0 || count > SIM_PTZ_ROUTE_POINTS || (points == nullptr && count > 0)) return -1;
  return OnHead(address, port, channel, [&](Head& head) {
    Route& stored = head.routes[route];
    // Clears the old points, so a shorter route leaves no remains behind. A count of 0 stores an
    // empty route, which can be read but not run.
    stored = Route{};
    std::copy(points, points + count, stored.begin());
    return 0;
  });
}

SIM_API int32_t sim_ptz_remove_route(const char* address, uint16_t port, int32_t channel, int32_t route) {
  if (!IsRoute(route)) return -1;
  return OnHead(address, port, channel, [&](Head& head) {
    head.routes.erase(route);
    // Keeps the head from reporting a cruise on a route that was just removed.
    if (head.cruiseRoute == route) head.cruiseRoute = 0;
    return 0;
  });
}

SIM_API void sim_ptz_forget(void) {
  EnsureStarted();
  // The default routes go too, along with the PTZ limits.
  ForgetHeads();
}

}  // extern "C"
