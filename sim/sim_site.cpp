// The site of NVR_SIM_SITE: put in place at NET_DVR_Init, and its timeline of faults and alarms.
//
// The timeline counts milliseconds from the site's load, on the steady clock or, for tests, on a
// clock that only sim_site_advance moves. A thread of its own acts at each edge that the host is
// told of (a device going offline raises its exceptions, a clock jumps, an alarm is raised); the
// rest (refused, slowed and failed calls, stalled streams) is decided at each call from the faults
// active at that moment.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_config.h"
#include "hcnetsdk_sim_log.h"
#include "hcnetsdk_sim_site.h"
#include "sim_internal.h"
#include "sim_site.h"
#include "sim_time.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// The first code is raised once per login with handle 0, the second for each live handle of that
// login.
constexpr DWORD kSessionException = 0x8000;
constexpr DWORD kStreamException = 0x8002;

// One mutex guards the state and one condition variable serves the timeline, held calls and
// sim_site_advance. Their conditions differ, so wake-ups must use notify_all.
struct Runtime {
  std::mutex lock;
  std::condition_variable changed;
  bool active = false;  // a site file is in place and its timeline runs
  // Ends the timeline thread, while clearing active releases held calls and sim_site_advance.
  bool stopping = false;
  Site site;
  bool testClock = false;
  int64_t testNowMs = 0;
  Clock::time_point loadedAt;
  int64_t doneUpToMs = -1;          // the timeline has acted on every edge up to here
  std::vector<int64_t> calls;       // per fault: calls it has seen in its window (refusals)
  std::vector<int64_t> nextAlarmMs;  // per device alarm, flattened in device order
  int waitingCalls = 0;
  std::string error;  // what was wrong with the last site file
  std::thread timeline;
};

Runtime& TheSite() {
  static Runtime runtime;
  return runtime;
}

// Copy of Runtime::active that calls can read without the lock, so they pass quickly when no site
// runs. It is written under the lock; a reader that sees true still checks active after locking.
std::atomic<bool> g_active{false};

int64_t NowLocked(const Runtime& runtime) {
  if (runtime.testClock) return runtime.testNowMs;
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runtime.loadedAt).count();
}

// ---- putting the site in place ------------------------------------------------------------------

std::string AddressOf(const SimDevice& device) {
  return std::string(device.address, strnlen(device.address, sizeof device.address));
}

// The device must already be in place, since its contents are filed by address and port. Disks and
// PTZ channels that the site does not give are left alone.
void AddDeviceContents(const SiteDevice& site) {
  const SimDevice& device = site.device;
  const std::string address = AddressOf(device);
  for (const auto& [channel, name] : site.channelNames) sim_set_channel_name(address.c_str(), device.port, channel, name.c_str());
  if (site.disks)
    sim_set_disks(address.c_str(), device.port, site.disks->data(), static_cast<int32_t>(site.disks->size()));
  if (site.ptzChannels) SetPtzChannels(device, *site.ptzChannels);
  for (const SiteRoute& route : site.routes)
    sim_ptz_set_route(address.c_str(), device.port, route.channel, route.route, route.points.data(),
                      static_cast<int32_t>(route.points.size()));
  if (site.recentDays > 0) AddRecentRecordings(device, site.recentDays, site.recordedChannels);
  for (const SiteSpan& span : site.spans)
    AddRecording(device, span.channel, span.start, span.stop, span.fileType);
  // The generated log covers the same days as the recordings, or kRecentDays when the site has no
  // recent ones.
  if (site.generatedLog) AddRecentLog(device, site.recentDays > 0 ? site.recentDays : kRecentDays);
  for (const SiteLogRecord& entry : site.logRecords) {
    SimLogRecord record{};
    record.time = entry.time;
    record.majorType = entry.majorType;
    record.minorType = entry.minorType;
    // A name longer than the field is cut; a shorter one is followed by zeros from the
    // initialiser.
    std::memcpy(record.user, entry.user.data(), std::min(entry.user.size(), sizeof record.user));
    record.channel = entry.channel;
    record.info = entry.info.c_str();
    sim_add_log(address.c_str(), device.port, &record);
  }
}

void RunTimeline();

void StopTimeline() {
  Runtime& runtime = TheSite();
  std::thread timeline;
  {
    std::lock_guard<std::mutex> guard(runtime.lock);
    runtime.stopping = true;
    runtime.active = false;
    g_active = false;
    // The thread is moved out under the lock and joined after it is released, because the timeline
    // needs the lock to finish. A second caller finds nothing to join and returns.
    timeline.swap(runtime.timeline);
  }
  runtime.changed.notify_all();
  if (!timeline.joinable()) return;
  // A thread cannot join itself; std::thread::join would throw here.
  if (timeline.get_id() == std::this_thread::get_id()) {
    timeline.detach();  // the host cleans the SDK up from an alarm or exception the timeline raised
  } else {
    // May wait for a batch of actions to finish, since the timeline looks at stopping only between
    // batches.
    timeline.join();
  }
}

// The previous timeline must have been stopped: assigning to a std::thread that is still joinable
// terminates the program.
void StartTimeline(Site site) {
  Runtime& runtime = TheSite();
  std::lock_guard<std::mutex> guard(runtime.lock);
  runtime.calls.assign(site.faults.size(), 0);
  runtime.nextAlarmMs.clear();
  // The first alarm comes one full period after the load, not at time 0. DueLocked walks devices
  // and alarms in this same order to find each entry.
  for (const SiteDevice& device : site.devices)
    for (const SiteAlarm& alarm : device.alarms) runtime.nextAlarmMs.push_back(alarm.periodMs);
  runtime.site = std::move(site);
  runtime.stopping = false;
  runtime.active = true;
  // The test time starts over, but testClock is kept, so a test can choose its clock before the
  // site is loaded.
  runtime.testNowMs = 0;
  // One below zero, so that edges at 0 ms count as not yet acted on.
  runtime.doneUpToMs = -1;
  runtime.loadedAt = Clock::now();
  runtime.error.clear();
  g_active = true;
  // The new thread waits at the lock until this function returns.
  runtime.timeline = std::thread(&RunTimeline);
}

// ---- the timeline -------------------------------------------------------------------------------

struct Action {
  enum Kind { kOffline, kClock, kAlarm } kind;
  int32_t device;
  int64_t clockSeconds = 0;
  // Points into Runtime::site, so it is valid only while that site stays in place.
  const SiteAlarm* alarm = nullptr;
};

SimTime Shifted(const SimTime& time, int64_t seconds) {
  const int64_t total = Seconds(time) + seconds;
  // Rounds down for negative totals too, where plain division would round toward zero. A total of
  // -1 gives day -1 and 86399 seconds, which is 23:59:59 of the day before.
  const int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  const int64_t ofDay = total - days * 86400;
  SimTime shifted = CivilFromDays(days);
  shifted.hour = static_cast<uint32_t>(ofDay / 3600);
  shifted.minute = static_cast<uint32_t>(ofDay / 60 % 60);
  shifted.second = static_cast<uint32_t>(ofDay % 60);
  return shifted;
}

// Moves the clock by a difference from what it shows now, so a time set in between is shifted, not
// overwritten. The whole configuration is read and written back to keep the other settings. An
// unknown device is skipped.
void JumpClock(const SimDevice& device, int64_t seconds) {
  const std::string address = AddressOf(device);
  SimDeviceConfig config{};
  if (sim_get_device_config(address.c_str(), device.port, &config) != 0) return;
  config.clock = Shifted(config.clock, seconds);
  sim_set_device_config(address.c_str(), device.port, &config);
}

void TakeOffline(int32_t deviceIndex) {
  for (LONG loginId : LoginsOfDevice(deviceIndex)) {
    RaiseException(kSessionException, loginId, 0);
    for (LONG handle : LiveHandlesOfLogin(loginId)) RaiseException(kStreamException, loginId, handle);
  }
}

// Sends to each login on the device, so nothing goes out when nobody is logged in. All alarms of
// one batch carry the same round.
void RaiseAlarm(const SiteAlarm& alarm, int32_t deviceIndex, uint32_t round) {
  uint8_t message[SIM_ALARM_MAX_SIZE];
  for (LONG loginId : LoginsOfDevice(deviceIndex)) {
    if (alarm.event == SiteEvent::kMotion) {
      uint8_t states[64] = {};
      // Motion is sent as a pair, first on and then off, so each alarm leaves the channel at rest.
      for (uint8_t state : {uint8_t{1}, uint8_t{0}}) {
        // Channel 5 sets states[4]; the channel must be 1 to 64.
        states[alarm.channel - 1] = state;
        const int32_t length =
            sim_alarm_build_channels(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, states, 64, message, sizeof message);
        sim_alarm_send(SIM_ALARM_FROM_CHANNEL, SIM_ALARM_STATE_V40, loginId, message, static_cast<uint32_t>(length));
      }
      continue;
    }
    // The alarm carries the time from LocalNow, not the timeline's time or the device's own clock.
    const std::tm now = LocalNow();
    const uint32_t packed = sim_alarm_pack_time(static_cast<uint32_t>(now.tm_year + 1900),
                                                static_cast<uint32_t>(now.tm_mon + 1), static_cast<uint32_t>(now.tm_mday),
                                                static_cast<uint32_t>(now.tm_hour), static_cast<uint32_t>(now.tm_min),
                                                static_cast<uint32_t>(now.tm_sec));
    const int32_t length = sim_alarm_build_rule(3, packed, 0, static_cast<uint8_t>(alarm.channel), round, nullptr, 0,
                                                message, sizeof message);
    sim_alarm_send(SIM_ALARM_FROM_CHANNEL, SIM_ALARM_RULE, loginId, message, static_cast<uint32_t>(length));
  }
}

bool OfflineLocked(const Runtime& runtime, int32_t device, int64_t now) {
  return std::any_of(runtime.site.faults.begin(), runtime.site.faults.end(), [&](const SiteFault& fault) {
    return fault.kind == FaultKind::kOffline && fault.device == device && fault.ActiveAt(now);
  });
}

// The actions due after `from` up to `to`, in time order, and the time of the next edge after `to`.
std::vector<Action> DueLocked(Runtime& runtime, int64_t from, int64_t to, int64_t* next) {
  std::vector<std::pair<int64_t, Action>> due;
  *next = INT64_MAX;
  auto edge = [&](int64_t at, const Action& action) {
    if (at > from && at <= to) due.emplace_back(at, action);
    if (at > to) *next = std::min(*next, at);
  };
  for (const SiteFault& fault : runtime.site.faults) {
    // Only the start of an offline fault is an edge; its end raises nothing.
    if (fault.kind == FaultKind::kOffline) edge(fault.startMs, Action{Action::kOffline, fault.device});
    if (fault.kind != FaultKind::kClockJump) continue;
    edge(fault.startMs, Action{Action::kClock, fault.device, fault.clockSeconds});
    // A jump that ends is undone by the opposite shift: 3600 seconds forward at the start, 3600
    // back at the end.
    if (fault.durationMs != kForEver) edge(fault.EndMs(), Action{Action::kClock, fault.device, -fault.clockSeconds});
  }
  size_t alarmIndex = 0;
  for (size_t device = 0; device < runtime.site.devices.size(); ++device) {
    for (const SiteAlarm& alarm : runtime.site.devices[device].alarms) {
      // A reference, so the loop advances the stored time. With a period of 1000 and `to` 3500,
      // alarms at 1000, 2000 and 3000 are due and 4000 becomes the next edge. The period must be
      // above zero or the loop would not end.
      int64_t& at = runtime.nextAlarmMs[alarmIndex++];
      for (; at <= to; at += alarm.periodMs)
        if (!OfflineLocked(runtime, static_cast<int32_t>(device), at))
          due.emplace_back(at, Action{Action::kAlarm, static_cast<int32_t>(device), 0, &alarm});
      *next = std::min(*next, at);
    }
  }
  // Stable, so actions at the same moment keep their order: faults as listed, then alarms by
  // device.
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Action> actions;
  for (auto& entry : due) actions.push_back(entry.second);
  return actions;
}

void Act(const Action& action, const Site& site, uint32_t round) {
  const SiteDevice& device = site.devices[static_cast<size_t>(action.device)];
  switch (action.kind) {
    case Action::kOffline: TakeOffline(action.device); break;
    case Action::kClock: JumpClock(device.device, action.clockSeconds); break;
    case Action::kAlarm: RaiseAlarm(*action.alarm, action.device, round); break;
  }
}

void RunTimeline() {
  Runtime& runtime = TheSite();
  std::unique_lock<std::mutex> guard(runtime.lock);
  for (uint32_t round = 0; !runtime.stopping; ++round) {
    const int64_t now = NowLocked(runtime);
    int64_t next = INT64_MAX;
    const std::vector<Action> actions = DueLocked(runtime, runtime.doneUpToMs, now, &next);
    // Actions run without the lock, because they can reach the host, whose own SDK calls take this
    // lock in PassSiteFaults.
    guard.unlock();
    for (const Action& action : actions) Act(action, runtime.site, round);
    guard.lock();
    // Set to the time read before acting, so edges that passed meanwhile fall into the next round.
    // Set only after the actions, so sim_site_advance returns once they are done.
    runtime.doneUpToMs = now;
    runtime.changed.notify_all();
    if (runtime.testClock) {
      // If the test time moved on during the actions, the condition already holds and the loop
      // goes on without sleeping.
      runtime.changed.wait(guard, [&] { return runtime.stopping || runtime.testNowMs > runtime.doneUpToMs; });
    } else if (next == INT64_MAX) {
      runtime.changed.wait(guard, [&] { return runtime.stopping; });
    } else {
      // Waits for an absolute time from the load, so time spent acting does not add up as drift.
      runtime.changed.wait_until(guard, runtime.loadedAt + std::chrono::milliseconds(next),
                                 [&] { return runtime.stopping; });
    }
  }
}

// ---- faults met by calls ------------------------------------------------------------------------

bool RefusedLocked(Runtime& runtime, size_t index) {
  const SiteFault& fault = runtime.site.faults[index];
  const int64_t call = ++runtime.calls[index];
  if (fault.nth > 0) return call == fault.nth;
  return std::floor(static_cast<double>(call) * fault.rate) > std::floor(static_cast<double>(call - 1) * fault.rate);
}

// Whether a refusal of `operation` is due for a call on `device` (-1: unknown), with its error.
std::optional<DWORD> RefusalLocked(Runtime& runtime, const std::string& operation, int32_t device, int64_t now) {
  const auto& faults = runtime.site.faults;
  for (size_t i = 0; i < faults.size(); ++i) {
    const SiteFault& fault = faults[i];
    if (fault.kind != FaultKind::kRefuse || fault.operation != operation || !fault.ActiveAt(now)) continue;
    // A fault with a negative device applies to all calls. A call of unknown device, -1, meets
    // only such faults.
    if (fault.device >= 0 && fault.device != device) continue;
    // The first fault that is due decides; later ones do not count this call.
    if (RefusedLocked(runtime, i)) return fault.error;
  }
  return std::nullopt;
}

// Overlapping slow faults do not add up: delays of 200 and 500 ms give 500.
int64_t DelayLocked(const Runtime& runtime, int32_t device, int64_t now) {
  int64_t delay = 0;
  for (const SiteFault& fault : runtime.site.faults)
    if (fault.kind == FaultKind::kSlow && fault.device == device && fault.ActiveAt(now))
      delay = std::max(delay, fault.delayMs);
  return delay;
}

void WaitLocked(Runtime& runtime, std::unique_lock<std::mutex>& guard, int64_t delayMs) {
  ++runtime.waitingCalls;
  runtime.changed.notify_all();
  if (runtime.testClock) {
    const int64_t until = runtime.testNowMs + delayMs;
    // Waiting releases the lock, so the timeline and other calls go on. A held call ends when the
    // test time reaches its mark or when the site stops.
    runtime.changed.wait(guard, [&] { return !runtime.active || runtime.testNowMs >= until; });
  } else {
    runtime.changed.wait_for(guard, std::chrono::milliseconds(delayMs), [&] { return !runtime.active; });
  }
  --runtime.waitingCalls;
}

// The value of `name=` in a journal line, or empty.
std::string ArgValue(const std::string& args, const char* name) {
  const std::string key = std::string(name) + "=";
  // The name counts only at the start or after a space, so it is not found inside a longer name.
  // In "login=3 channel=1" the key " channel=" is found at 7, and 9 more characters lead to the
  // value at 16.
  size_t at = args.rfind(key, 0) == 0 ? 0 : args.find(" " + key);
  if (at == std::string::npos) return {};
  at += args[at] == ' ' ? key.size() + 1 : key.size();
  // For the last value no space follows; the length then runs past the end and substr stops at the
  // end of the text.
  return args.substr(at, args.find(' ', at) - at);
}

// The device a call is made on: a session's calls name their login first, a login its address.
std::optional<int32_t> DeviceOfCall(const std::string& args) {
  if (args.rfind("login=", 0) == 0) return DeviceIndexOfLogin(std::atoi(ArgValue(args, "login").c_str()));
  if (args.rfind("address=", 0) == 0)
    return DeviceIndexAt(ArgValue(args, "address"), static_cast<uint16_t>(std::atoi(ArgValue(args, "port").c_str())));
  return std::nullopt;
}

const bool kRegistered = [] {
  AddTeardownHook(&StopTimeline);
  return true;
}();

}  // namespace

bool LoadSiteOnInit() {
  const char* path = std::getenv("NVR_SIM_SITE");
  // Having no site named is a success that leaves the devices as they are.
  if (path == nullptr || *path == '\0') return true;
  // Stopped before the file is read, so a refused file leaves no earlier timeline running.
  StopTimeline();
  auto read = ReadSite(path);
  if (auto* error = std::get_if<std::string>(&read)) {
    std::fprintf(stderr, "device simulator: site refused: %s\n", error->c_str());
    std::fflush(stderr);
    std::lock_guard<std::mutex> guard(TheSite().lock);
    TheSite().error = *error;
    return false;
  }
  Site& site = std::get<Site>(read);
  std::vector<SimDevice> devices;
  std::vector<std::vector<Credential>> users;
  for (const SiteDevice& device : site.devices) {
    devices.push_back(device.device);
    std::vector<Credential> credentials;
    for (const SiteUser& user : device.users) credentials.push_back(Credential{user.user, user.password});
    users.push_back(std::move(credentials));
  }
  // The order matters: devices first, as contents are filed by address and port; then contents, so
  // the first edges find them; the timeline last, as it takes the site over by move.
  ReplaceDevices(devices, users);
  for (const SiteDevice& device : site.devices) AddDeviceContents(device);
  StartTimeline(std::move(site));
  return true;
}

void ForgetSite() {
  StopTimeline();
  std::lock_guard<std::mutex> guard(TheSite().lock);
  // The steady clock is back for the next site, unlike after StopTimeline alone.
  TheSite().testClock = false;
  TheSite().error.clear();
}

// Offline comes before refusals, so a call failed as offline is not counted by them. A refused
// call returns at once, without the delay of a slow device.
bool PassSiteFaults(const char* operation, const std::string& args) {
  if (!g_active) return true;
  const std::optional<int32_t> device = DeviceOfCall(args);
  Runtime& runtime = TheSite();
  std::unique_lock<std::mutex> guard(runtime.lock);
  // The site may have been stopped between the unlocked check and the lock.
  if (!runtime.active) return true;
  const int64_t now = NowLocked(runtime);
  const int32_t index = device.value_or(-1);
  // Logout passes on an offline device, so the host can still give up its session.
  const bool loggingOut = std::strcmp(operation, "NET_DVR_Logout_V30") == 0;
  if (device && OfflineLocked(runtime, index, now) && !loggingOut) return Fail(SIM_ERROR_NETWORK, false);
  if (const auto error = RefusalLocked(runtime, operation, index, now)) return Fail(*error, false);
  if (device) {
    const int64_t delay = DelayLocked(runtime, index, now);
    if (delay > 0) WaitLocked(runtime, guard, delay);
  }
  return true;
}

// Passes -1 as the device, so only refusals not tied to a device apply. On true the error has
// already been set.
bool SiteRefuses(const std::string& operation) {
  if (!g_active) return false;
  Runtime& runtime = TheSite();
  std::lock_guard<std::mutex> guard(runtime.lock);
  if (!runtime.active) return false;
  if (const auto error = RefusalLocked(runtime, operation, -1, NowLocked(runtime))) {
    SetLastError(*error);
    return true;
  }
  return false;
}

bool SiteLetsSend(LONG loginId, LONG channel) {
  if (!g_active) return true;
  const std::optional<int32_t> device = DeviceIndexOfLogin(loginId);
  if (!device) return true;
  Runtime& runtime = TheSite();
  std::lock_guard<std::mutex> guard(runtime.lock);
  if (!runtime.active) return true;
  const int64_t now = NowLocked(runtime);
  return std::none_of(runtime.site.faults.begin(), runtime.site.faults.end(), [&](const SiteFault& fault) {
    // A stall with a negative channel holds all channels of the device, and an offline device
    // sends nothing.
    const bool stalls = fault.kind == FaultKind::kOffline ||
                        (fault.kind == FaultKind::kStall && (fault.channel < 0 || fault.channel == channel));
    return stalls && fault.device == *device && fault.ActiveAt(now);
  });
}

bool SiteSendsSample(LONG loginId) {
  if (!g_active) return false;
  const std::optional<int32_t> device = DeviceIndexOfLogin(loginId);
  if (!device) return false;
  std::lock_guard<std::mutex> guard(TheSite().lock);
  const auto& devices = TheSite().site.devices;
  // The index comes from the login, so it is checked against the site's device list before use.
  return TheSite().active && static_cast<size_t>(*device) < devices.size() &&
         devices[static_cast<size_t>(*device)].sendsSample;
}

}  // namespace sim

using namespace sim;

extern "C" {

SIM_API int32_t sim_site_error(char* out, int32_t capacity) {
  std::string error;
  {
    std::lock_guard<std::mutex> guard(TheSite().lock);
    error = TheSite().error;
  }
  if (out != nullptr && capacity > 0) {
    const size_t length = std::min(error.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, error.data(), length);
    out[length] = '\0';
  }
  // Returns the full length without the terminator, even when the text was cut. A call with null
  // or capacity 0 thus tells how much room is needed.
  return static_cast<int32_t>(error.size());
}

SIM_API void sim_site_test_clock(int32_t on) {
  std::lock_guard<std::mutex> guard(TheSite().lock);
  TheSite().testClock = on != 0;
}

// Returns only after the timeline has acted on every edge up to the new time, or the site has
// stopped. It must not be called from an alarm or exception raised by the timeline, which would
// then wait for itself.
SIM_API int32_t sim_site_advance(int64_t milliseconds) {
  Runtime& runtime = TheSite();
  std::unique_lock<std::mutex> guard(runtime.lock);
  if (!runtime.active || !runtime.testClock || milliseconds < 0) return -1;
  runtime.testNowMs += milliseconds;
  runtime.changed.notify_all();
  runtime.changed.wait(guard, [&] { return !runtime.active || runtime.doneUpToMs >= runtime.testNowMs; });
  return 0;
}

SIM_API int64_t sim_site_time(void) {
  std::lock_guard<std::mutex> guard(TheSite().lock);
  return TheSite().active ? NowLocked(TheSite()) : -1;
}

SIM_API int32_t sim_site_waiting_calls(void) {
  std::lock_guard<std::mutex> guard(TheSite().lock);
  // Lets a test see that a call is being held before it advances the clock to release it.
  return TheSite().waitingCalls;
}

}  // extern "C"
