// Device logs of the simulated devices: the log search.
#include <algorithm>
#include <ctime>
#include <iterator>
#include <map>
#include <vector>

#include "hcnetsdk_sim_log.h"
#include "sim_internal.h"
#include "sim_time.h"

namespace sim {

namespace {

// Keeps log records for simulated devices, told apart by address and port, and plays them back
// through find, next and close calls. Opening a search filters and sorts the stored records into a
// private copy under a new handle. Each next call then writes one record in a fixed byte layout,
// unless the script makes it answer busy or failed. Records, searches, the handle counter and the
// script share one State, so helpers ending in Locked expect the caller to hold the mutex already.
// Teardown drops only the searches, while a reset drops everything.
constexpr size_t kLogRecordSize = 12072;
constexpr size_t kUserOffset = 48;
constexpr size_t kChannelOffset = 212;
constexpr size_t kInfoOffset = 232;
// Ties the last field to the end of the record: changing an offset or the text length without the
// total stops the build.
static_assert(kInfoOffset + SIM_LOG_INFO_LEN == kLogRecordSize);

// The values must stay contiguous, because the find call accepts a mode by checking it against the
// first and the last one.
enum SearchMode : LONG { kEveryRecord = 0, kByType = 1, kByTime = 2, kByTypeAndTime = 3 };

// Owns its text, so a copy in a search outlives both the caller's buffer and the stored entry it
// came from.
struct Logged {
  std::string address;
  uint16_t port;
  SimLogRecord record;  // its info pointer is not kept: the text is
  std::string info;
};

// Read afresh at each answer, so a change also affects searches that are already open.
struct Script {
  int32_t busyAnswers = 0;  // -1: for ever
  int32_t failAfter = -1;
  int32_t failStatus = SIM_LOG_FAILED;
};

struct LogSearch {
  std::vector<Logged> matches;
  size_t next = 0;
  int32_t busyLeft = -1;  // -1: the busy phase before the next answer has not begun
};

struct State {
  std::vector<Logged> logs;
  std::map<LONG, LogSearch> searches;
  // Only counts up until a reset, so a closed handle is not given to a later search before then.
  LONG nextHandle = 0;
  Script script;
};

// Guarded by Lock().
State& Logs() {
  // Built on first use, so it does not depend on the initialisation order of other source files.
  static State state;
  return state;
}

// A type of 0 stands for any type. The times stay zero, and are not looked at, when the mode does
// not select by time.
struct Selection {
  LONG mode;
  DWORD majorType;
  DWORD minorType;
  SimTime start;
  SimTime stop;
};

bool SelectsType(const Selection& selection) { return selection.mode == kByType || selection.mode == kByTypeAndTime; }
bool SelectsTime(const Selection& selection) { return selection.mode == kByTime || selection.mode == kByTypeAndTime; }

bool Matches(const SimLogRecord& record, const Selection& selection) {
  if (SelectsType(selection)) {
    // The two types are tested independently: major 0 with minor 0x21 accepts that minor type
    // under every major type.
    if (selection.majorType != 0 && record.majorType != selection.majorType) return false;
    if (selection.minorType != 0 && record.minorType != selection.minorType) return false;
  }
  if (SelectsTime(selection))
    return TimeKey(record.time) >= TimeKey(selection.start) && TimeKey(record.time) <= TimeKey(selection.stop);
  return true;
}

std::string AddressOf(const SimDevice& device) {
  // The search for the terminator is bounded by the array, so an address that fills the whole
  // field is still read correctly.
  const char* end = std::find(device.address, device.address + sizeof device.address, '\0');
  return std::string(device.address, end);
}

std::vector<Logged> MatchingLocked(const SimDevice& device, const Selection& selection) {
  std::vector<Logged> matches;
  const std::string address = AddressOf(device);
  for (const Logged& entry : Logs().logs)
    if (entry.port == device.port && entry.address == address && Matches(entry.record, selection))
      matches.push_back(entry);
  // Records are stored in the order they were added, which need not be by time: a day's video
  // losses follow its other entries. The stable sort puts the oldest first and keeps records of
  // the same second in the order they were added.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Logged& a, const Logged& b) { return TimeKey(a.record.time) < TimeKey(b.record.time); });
  return matches;
}

std::string OptionalTimeText(const void* time) { return time == nullptr ? "(null)" : TimeText(ReadTime(time, 0)); }

// The buffer must hold kLogRecordSize bytes. All of it is cleared first, so gaps between fields
// and the space after a short text read as zero.
void FillLogRecord(const Logged& entry, void* out) {
  auto* bytes = static_cast<uint8_t*>(out);
  std::memset(bytes, 0, kLogRecordSize);
  WriteTime(bytes, 0, entry.record.time);
  Write32(bytes, 24, entry.record.majorType);
  Write32(bytes, 28, entry.record.minorType);
  std::memcpy(bytes + kUserOffset, entry.record.user, sizeof entry.record.user);
  Write32(bytes, kChannelOffset, entry.record.channel);
  // Text longer than the field is cut at its end, which is also the end of the record.
  std::memcpy(bytes + kInfoOffset, entry.info.data(), std::min<size_t>(entry.info.size(), SIM_LOG_INFO_LEN));
}

// True while the search is to answer "still searching" before its next real answer.
bool BusyLocked(LogSearch& search, const Script& script) {
  if (script.busyAnswers < 0) return true;
  if (search.busyLeft < 0) search.busyLeft = script.busyAnswers;
  if (search.busyLeft == 0) {
    search.busyLeft = -1;
    return false;
  }
  --search.busyLeft;
  return true;
}

LONG NextAnswerLocked(LogSearch& search, const Script& script, void* out) {
  if (BusyLocked(search, script)) return SIM_LOG_SEARCHING;
  // The limit counts the records this search has handed out. With failAfter 2 the third real
  // answer fails, and so do later ones, since the position no longer moves. A limit equal to the
  // number of matches replaces the normal end answer; a larger one is never reached.
  if (script.failAfter >= 0 && search.next >= static_cast<size_t>(script.failAfter)) return script.failStatus;
  if (search.next < search.matches.size()) {
    // The position moves only when a record is delivered, so busy and failed answers skip nothing.
    FillLogRecord(search.matches[search.next++], out);
    return SIM_LOG_FOUND;
  }
  // The end answer repeats on further calls and tells a search without matches from one that has
  // been read to its end.
  return search.matches.empty() ? SIM_LOG_NONE_FOUND : SIM_LOG_NO_MORE;
}

void AddLocked(const std::string& address, uint16_t port, const SimLogRecord& record) {
  Logged entry{address, port, record, record.info == nullptr ? std::string() : std::string(record.info)};
  // The text has just been copied into the entry; clearing the pointer keeps anyone from following
  // it into the caller's memory later.
  entry.record.info = nullptr;
  Logs().logs.push_back(std::move(entry));
}

// ---- the default site ---------------------------------------------------------------------------

struct LogTemplate {
  uint32_t majorType;
  uint32_t minorType;
  const char* user;
  uint32_t channel;
  const char* info;
};

// A recorder's day: logins and settings, alarms, exceptions and its own status records. The last
// one is a type the host's table does not know.
constexpr LogTemplate kDailyLog[] = {
    {3, 0x41, "", 0, "power on"},
    {4, 0xa1, "", 0, "disk 1: 3726 GB, 612 GB free; disk 2: 3726 GB, 1804 GB free"},
    {3, 0x70, "admin", 0, "remote login from 192.168.1.20"},
    {3, 0x76, "admin", 0, "get parameters: encoding"},
    {3, 0x77, "admin", 1, "set parameters: encoding, channel 1"},
    {1, 0x3, "", 1, "motion detection started, channel 1"},
    {1, 0x4, "", 1, "motion detection ended, channel 1"},
    {4, 0xa3, "", 2, "recording started, channel 2"},
    {3, 0x50, "operator", 0, "local login"},
    {3, 0x57, "operator", 2, "PTZ up, channel 2"},
    {3, 0x51, "operator", 0, "local logout"},
    {1, 0x1, "", 0, "alarm input 2"},
    {1, 0x20, "", 3, "line crossing started, channel 3"},
    {1, 0x21, "", 3, "line crossing ended, channel 3"},
    {2, 0x27, "", 0, "network disconnected"},
    {2, 0x407, "", 0, "network restored"},
    {1, 0x22, "", 33, "intrusion started, channel 33"},
    {1, 0x23, "", 33, "intrusion ended, channel 33"},
    {3, 0x81, "admin", 1, "PTZ preset 3, channel 1"},
    {3, 0x80, "admin", 1, "playback by time, channel 1"},
    {2, 0x29, "", 35, "IP camera connection lost, channel 35"},
    {4, 0xa6, "", 35, "front-end device connected: 192.168.1.65"},
    {2, 0x21, "", 34, "video signal lost, channel 34"},
    {4, 0xaa, "", 0, "CPU 23%, memory 41%"},
    {3, 0x72, "admin", 4, "recording started, channel 4"},
    {3, 0x73, "admin", 4, "recording stopped, channel 4"},
    {3, 0x405, "", 0, "NTP time synchronisation"},
    {3, 0x79, "admin", 0, "arm"},
    {3, 0x7a, "admin", 0, "disarm"},
    {2, 0x3f, "", 0, "temperature 71 C"},
    {4, 0xa5, "", 0, "expired recordings deleted: 12 files"},
    {3, 0x86, "admin", 0, "configuration exported"},
    {3, 0x71, "admin", 0, "remote logout"},
    {4, 0xa4, "", 2, "recording stopped, channel 2"},
    {2, 0x1ff, "", 0, "event 0x1ff"},
};

// Video losses and recoveries, channel 1 at night and channel 2 in the afternoon.
struct VideoLoss {
  uint32_t channel;
  uint32_t minorType;
  uint32_t hour, minute, second;
};

constexpr VideoLoss kDailyVideoLosses[] = {
    {1, 11, 3, 12, 5},   {1, 13, 3, 14, 40}, {2, 11, 15, 40, 0},
    {2, 13, 15, 41, 30}, {1, 11, 21, 5, 12}, {1, 13, 21, 5, 58},
};

constexpr uint32_t kSecondsPerDay = 24 * 3600;

// Takes only the date from `day`, whose years count from 1900 and months from 0. Second 84494
// becomes 23:28:14.
SimTime DayTime(const std::tm& day, uint32_t secondOfDay) {
  return SimTime{static_cast<uint32_t>(day.tm_year + 1900),
                 static_cast<uint32_t>(day.tm_mon + 1),
                 static_cast<uint32_t>(day.tm_mday),
                 secondOfDay / 3600,
                 secondOfDay / 60 % 60,
                 secondOfDay % 60};
}

SimLogRecord MakeRecord(const SimTime& time, uint32_t majorType, uint32_t minorType, const char* user, uint32_t channel,
                        const char* info) {
  SimLogRecord record{};
  record.time = time;
  record.majorType = majorType;
  record.minorType = minorType;
  // The record starts zeroed, so a short name is padded with zeros, and a long one is cut to the
  // field.
  std::memcpy(record.user, user, std::min(std::strlen(user), sizeof record.user));
  record.channel = channel;
  // Only borrowed here; AddLocked makes the lasting copy.
  record.info = info;
  return record;
}

// The day's records up to `lastSecond` (the present time for today).
void AddDayLocked(const std::string& address, uint16_t port, const std::tm& day, uint32_t lastSecond) {
  // Spreads the table over the day: 35 entries give a step of 2468 seconds, rounded down.
  constexpr uint32_t kStep = kSecondsPerDay / std::size(kDailyLog);
  for (size_t i = 0; i < std::size(kDailyLog); ++i) {
    const LogTemplate& entry = kDailyLog[i];
    // The extra 0 to 582 seconds make the spacing uneven but never reorder entries, as they stay
    // below one step. Entry 1 falls on 2565, or 00:42:45, and the last, entry 34, on 83912 + 582 =
    // 84494, still within the day.
    const uint32_t second = static_cast<uint32_t>(i) * kStep + 97 * static_cast<uint32_t>(i % 7);
    if (second > lastSecond) continue;
    AddLocked(
        address, port,
        MakeRecord(DayTime(day, second), entry.majorType, entry.minorType, entry.user, entry.channel, entry.info));
  }
  for (const VideoLoss& loss : kDailyVideoLosses) {
    const uint32_t second = loss.hour * 3600 + loss.minute * 60 + loss.second;
    if (second > lastSecond) continue;
    // The table holds only 11 and 13, so anything but 11 is taken as a recovery.
    const char* info = loss.minorType == 11 ? "video loss" : "video restored";
    AddLocked(address, port, MakeRecord(DayTime(day, second), 1, loss.minorType, "", loss.channel, info));
  }
}

void AddDefaultLogs(int32_t /*deviceIndex*/) {
  SimDevice device{};
  sim_default_device(&device);  // a plain copy: takes no lock, journals nothing
  // Must run without the mutex held, because AddRecentLog takes it.
  AddRecentLog(device, kRecentDays);
}

void ForgetEverything() {
  std::lock_guard<std::mutex> guard(Lock());
  // Also drops open searches and the script, and starts handles at 0 again.
  Logs() = State{};
}

// A device keeps its log when the SDK shuts down; only its open searches end.
void CloseAllSearches() {
  std::lock_guard<std::mutex> guard(Lock());
  Logs().searches.clear();
}

// The initialiser runs for its side effect: it hooks this log into teardown, reset and default
// site setup without a call from elsewhere.
const bool kRegistered = [] {
  AddTeardownHook(CloseAllSearches);
  AddResetHook(ForgetEverything);
  AddDefaultSiteHook(AddDefaultLogs);
  return true;
}();

}  // namespace

void AddRecentLog(const SimDevice& device, int32_t days) {
  const std::string address = AddressOf(device);
  const std::tm now = LocalNow();
  const auto nowSecond = static_cast<uint32_t>(now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec);
  std::lock_guard<std::mutex> guard(Lock());
  // Today counts as one of the days: 3 gives two full days and today up to the present second.
  // Zero or a negative count adds nothing.
  for (int32_t back = days - 1; back >= 0; --back)
    AddDayLocked(address, device.port, NoonDaysBefore(now, back), back == 0 ? nowSecond : kSecondsPerDay - 1);
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_FindDVRLog_V30(LONG loginId, LONG selectMode, DWORD majorType, DWORD minorType,
                                          void* startTime, void* stopTime, BOOL onlySmart) {
  const std::string args = "login=" + std::to_string(loginId) + " mode=" + std::to_string(selectMode) +
                           " major=" + std::to_string(majorType) + " minor=" + std::to_string(minorType) +
                           " start=" + OptionalTimeText(startTime) + " stop=" + OptionalTimeText(stopTime) +
                           " smart=" + std::to_string(onlySmart);
  if (!Enter("NET_DVR_FindDVRLog_V30", args)) return -1;
  // The checks run in a fixed order, so a bad mode or a missing time is reported even when the
  // login is unknown as well.
  if (selectMode < kEveryRecord || selectMode > kByTypeAndTime) return Fail(SIM_ERROR_PARAMETER, -1);
  Selection selection{selectMode, majorType, minorType, {}, {}};
  if (SelectsTime(selection)) {
    if (startTime == nullptr || stopTime == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
    selection.start = ReadTime(startTime, 0);
    selection.stop = ReadTime(stopTime, 0);
  }
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Logs();
  const LONG handle = state.nextHandle++;
  // The matches are copies taken now; records added later do not appear in this search, and
  // clearing the logs ends it.
  state.searches[handle].matches = MatchingLocked(*device, selection);
  return handle;
}

VENDOR_EXPORT LONG NET_DVR_FindNextLog_V30(LONG logHandle, void* log) {
  if (!Enter("NET_DVR_FindNextLog_V30", "handle=" + std::to_string(logHandle))) return -1;
  if (log == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  // An answer taken here is returned before the handle is looked up, so the search's position and
  // busy count stay as they were.
  if (const auto answer = TakeAnswer("NET_DVR_FindNextLog_V30", log, kLogRecordSize)) return *answer;
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Logs();
  auto search = state.searches.find(logHandle);
  if (search == state.searches.end()) return Fail(SIM_ERROR_ORDER, -1);
  return NextAnswerLocked(search->second, state.script, log);
}

VENDOR_EXPORT BOOL NET_DVR_FindLogClose_V30(LONG logHandle) {
  if (!Enter("NET_DVR_FindLogClose_V30", "handle=" + std::to_string(logHandle))) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  // Closing the same handle twice fails the second time, because the first close has erased it.
  return Logs().searches.erase(logHandle) != 0 ? 1 : Fail(SIM_ERROR_ORDER, 0);
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

// Copies the record and its text, so the caller may free both afterwards. A null text is stored as
// an empty one.
SIM_API int32_t sim_add_log(const char* address, uint16_t port, const SimLogRecord* record) {
  if (address == nullptr || record == nullptr) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  AddLocked(address, port, *record);
  return 0;
}

SIM_API void sim_clear_logs(void) {
  EnsureStarted();
  ForgetEverything();
}

SIM_API int32_t sim_log_count(const char* address, uint16_t port) {
  if (address == nullptr) return 0;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  const auto& logs = Logs().logs;
  return static_cast<int32_t>(std::count_if(
      logs.begin(), logs.end(), [&](const Logged& entry) { return entry.address == address && entry.port == port; }));
}

SIM_API void sim_log_search_busy(int32_t busyAnswers) {
  std::lock_guard<std::mutex> guard(Lock());
  // Every negative number becomes -1, busy without end; 0 turns busy answers off.
  Logs().script.busyAnswers = busyAnswers < 0 ? -1 : busyAnswers;
}

SIM_API void sim_log_search_fail_after(int32_t records, int32_t status) {
  std::lock_guard<std::mutex> guard(Lock());
  // 0 fails before the first record, and a negative number turns the failure off.
  Logs().script.failAfter = records < 0 ? -1 : records;
  Logs().script.failStatus = status;
}

SIM_API void sim_log_script_clear(void) {
  std::lock_guard<std::mutex> guard(Lock());
  Logs().script = Script{};
}

SIM_API int32_t sim_log_search_open_count(void) {
  std::lock_guard<std::mutex> guard(Lock());
  // A search read to its end or failed still counts until it is closed, which exposes callers that
  // forget to close.
  return static_cast<int32_t>(Logs().searches.size());
}

}  // extern "C"
