// Recordings of the simulated devices: the file search and the monthly record distribution.
#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

#include "hcnetsdk_sim_search.h"
#include "sim_internal.h"
#include "sim_time.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// These sizes are in bytes. The conditions and results are read and written at fixed offsets, so a
// changed size means checking the offsets too.
constexpr size_t kConditionSize = 160;
constexpr size_t kFindDataSize = 188;
constexpr size_t kMonthCondSize = 112;
constexpr size_t kMonthResultSize = 68;
constexpr size_t kStreamInfoSize = 72;
constexpr DWORD kMonthRecordDistribution = 6164;
// A condition with this type skips the type comparison in Matches.
constexpr DWORD kAnyFileType = 255;

// Recordings are filed under address, port and channel, not under a login, so they are found
// through whichever login reaches the same device and outlive it.
struct Catalogued {
  std::string address;
  uint16_t port;
  int32_t channel;
  SimRecording recording;
};

// One script serves all searches. The defaults give no busy phase and no failure.
struct Script {
  int32_t busyAnswers = 0;  // -1: forever
  int32_t busyMilliseconds = 0;
  // Records a search hands out before it answers failStatus; a negative value turns the failure
  // off.
  int32_t failAfter = -1;
  int32_t failStatus = SIM_FIND_EXCEPTION;
};

// The matches are copied when the search is opened, so recordings added later do not show up in
// it.
struct Search {
  std::vector<SimRecording> matches;
  size_t next = 0;
  bool busyArmed = false;  // the busy phase before the next answer has begun
  int32_t busyLeft = 0;
  // Holds a meaningful time only while busyArmed is set.
  Clock::time_point busyUntil;
};

struct State {
  std::vector<Catalogued> recordings;
  std::map<LONG, Search> searches;
  // Counts on through shutdowns, so a closed handle is not given out again until ForgetEverything
  // starts over at 0.
  LONG nextHandle = 0;
  Script script;
};

// Guarded by Lock().
State& Searches() {
  static State state;
  return state;
}

struct Condition {
  int32_t channel;
  DWORD fileType;
  bool byCard;
  uint8_t cardNumber[32];
  SimTime start;
  SimTime stop;
  uint8_t streamType;
};

// Fields come from fixed byte offsets up to 128, so the pointer must lead to a whole condition
// record. The caller turns null away first.
Condition ReadCondition(const void* record) {
  Condition condition{};
  condition.channel = static_cast<int32_t>(Read32(record, 0));
  condition.fileType = Read32(record, 4);
  condition.byCard = Read32(record, 12) != 0;
  std::memcpy(condition.cardNumber, static_cast<const uint8_t*>(record) + 16, sizeof condition.cardNumber);
  condition.start = ReadTime(record, 48);
  condition.stop = ReadTime(record, 72);
  // Shown in the journal text only; Matches does not filter by it.
  condition.streamType = Read8(record, 128);
  return condition;
}

// Both ends are inclusive: a recording from 08:15:00 to 08:17:30 still matches a search that
// starts at 08:17:30.
bool Overlaps(const SimRecording& recording, const SimTime& from, const SimTime& to) {
  return TimeKey(recording.start) <= TimeKey(to) && TimeKey(recording.stop) >= TimeKey(from);
}

bool Matches(const SimRecording& recording, const Condition& condition) {
  if (condition.fileType != kAnyFileType && recording.fileType != condition.fileType) return false;
  // All 32 bytes are compared, so any bytes after the end of a shorter card number must agree as
  // well.
  if (condition.byCard && std::memcmp(recording.cardNumber, condition.cardNumber, sizeof condition.cardNumber) != 0)
    return false;
  return Overlaps(recording, condition.start, condition.stop);
}

std::string AddressOf(const SimDevice& device) {
  // The address may fill its array without a terminator, so the search for the end is bounded by
  // the array size.
  const char* end = std::find(device.address, device.address + sizeof device.address, '\0');
  return std::string(device.address, end);
}

bool SameDevice(const Catalogued& entry, const SimDevice& device, int32_t channel) {
  return entry.channel == channel && entry.port == device.port && entry.address == AddressOf(device);
}

// The caller holds Lock(). The result keeps the order in which recordings were added, not time
// order, and holds copies, so later changes to the catalogue cannot disturb it.
std::vector<SimRecording> MatchingLocked(const SimDevice& device, const Condition& condition) {
  std::vector<SimRecording> matches;
  for (const Catalogued& entry : Searches().recordings)
    if (SameDevice(entry, device, condition.channel) && Matches(entry.recording, condition))
      matches.push_back(entry.recording);
  return matches;
}

// The login comes first because DeviceOfCall in sim_site.cpp recognises a session's call by a line
// that begins with "login=".
std::string ConditionText(LONG loginId, const Condition& condition) {
  return "login=" + std::to_string(loginId) + " channel=" + std::to_string(condition.channel) +
         " type=" + std::to_string(condition.fileType) + " card=" + (condition.byCard ? "1" : "0") +
         " stream=" + std::to_string(condition.streamType) + " start=" + TimeText(condition.start) +
         " stop=" + TimeText(condition.stop);
}

// Fills the result record by offset, ending with the file type at byte 185. The buffer must have
// room for kFindDataSize bytes; its last two are left as they were.
void FillFindData(const SimRecording& recording, void* data) {
  auto* bytes = static_cast<uint8_t*>(data);
  std::memcpy(bytes, recording.name, sizeof recording.name);
  WriteTime(bytes, 100, recording.start);
  WriteTime(bytes, 124, recording.stop);
  Write32(bytes, 148, recording.sizeBytes);
  std::memcpy(bytes + 152, recording.cardNumber, sizeof recording.cardNumber);
  bytes[184] = recording.locked;
  bytes[185] = recording.fileType;
}

// True while the search is to answer "still running" before its next real answer.
bool BusyLocked(Search& search, const Script& script) {
  // Endless busyness is tested before arming, so once the script is changed the search begins a
  // normal busy phase.
  if (script.busyAnswers < 0) return true;
  // The phase takes its count and deadline from the script once, at the first call. With
  // busyAnswers 2 and no time, calls 1 and 2 answer "running", call 3 gives a record, and calls 4
  // and 5 are busy again.
  if (!search.busyArmed) {
    search.busyArmed = true;
    search.busyLeft = script.busyAnswers;
    search.busyUntil = Clock::now() + std::chrono::milliseconds(script.busyMilliseconds);
  }
  if (search.busyLeft > 0) {
    --search.busyLeft;
    return true;
  }
  // The deadline runs from the first call of the phase, so the counted answers use up part of the
  // time. Both must be over before a real answer comes.
  return Clock::now() < search.busyUntil;
}

LONG NextAnswerLocked(Search& search, const Script& script, void* data) {
  if (BusyLocked(search, script)) return SIM_FIND_RUNNING;
  // Disarmed here so that the next answer gets a busy phase of its own.
  search.busyArmed = false;
  // search.next is the number of records already handed out. With failAfter 2, two records come
  // and the third answer is failStatus; next does not move, so later calls get it too. Tested
  // before the matches, so 0 fails even an empty search.
  if (script.failAfter >= 0 && search.next >= static_cast<size_t>(script.failAfter)) return script.failStatus;
  if (search.next < search.matches.size()) {
    FillFindData(search.matches[search.next++], data);
    return SIM_FIND_FILE;
  }
  // A search that never had a match ends differently from one whose matches are used up.
  return search.matches.empty() ? SIM_FIND_NO_FILE : SIM_FIND_NO_MORE;
}

// ---- the monthly record distribution --------------------------------------------------------

uint32_t DaysInMonth(uint32_t year, uint32_t month) {
  static const uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year by the 400 rule, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month must be 1 to 12, since it indexes the table; MonthRecordDistribution checks that
  // first.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Only sets flags, so the caller must pass zeroed days, with room for 31. A recording from 23:30
// on the 4th to 00:10 on the 5th marks both days[3] and days[4].
void FillMonthLocked(const SimDevice& device, int32_t channel, uint32_t year, uint32_t month, uint8_t* days) {
  for (const Catalogued& entry : Searches().recordings) {
    if (!SameDevice(entry, device, channel)) continue;
    for (uint32_t day = 1; day <= DaysInMonth(year, month); ++day)
      if (Overlaps(entry.recording, SimTime{year, month, day, 0, 0, 0}, SimTime{year, month, day, 23, 59, 59}))
        days[day - 1] = 1;
  }
}

BOOL MonthRecordDistribution(LONG loginId, DWORD count, const void* input, DWORD inputSize, void* status,
                             void* output, DWORD outputSize) {
  // Pointers and passed lengths are tested before the sizes declared inside the records are read,
  // so a short buffer is never read. The stream info at offset 4 takes 72 bytes, which puts the
  // year at 76.
  if (count != 1 || input == nullptr || output == nullptr || inputSize < kMonthCondSize ||
      outputSize < kMonthResultSize || Read32(input, 0) != kMonthCondSize || Read32(input, 4) != kStreamInfoSize ||
      Read32(output, 0) != kMonthResultSize)
    return Fail(SIM_ERROR_PARAMETER, 0);
  // The word at 76 holds the year in its low half and the month in the byte at 78, hence the mask.
  const uint32_t year = static_cast<uint16_t>(Read32(input, 76) & 0xFFFF);
  const uint32_t month = Read8(input, 78);
  if (month < 1 || month > 12) return Fail(SIM_ERROR_PARAMETER, 0);
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  const auto channel = static_cast<int32_t>(Read32(input, 40));
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);

  uint8_t days[32] = {};
  {
    std::lock_guard<std::mutex> guard(Lock());
    FillMonthLocked(*device, channel, year, month, days);
  }
  // The flags fill bytes 4 to 35 and the rest up to 68 is cleared. The size in the first four
  // bytes stays as the caller set it.
  std::memcpy(static_cast<uint8_t*>(output) + 4, days, sizeof days);
  std::memset(static_cast<uint8_t*>(output) + 36, 0, kMonthResultSize - 36);
  if (status != nullptr) Write32(status, 0, 0);
  return 1;
}

// ---- the default site ---------------------------------------------------------------------------

SimTime TimeOfDay(const std::tm& date, uint32_t hour, uint32_t minute, uint32_t second) {
  // std::tm counts years from 1900 and months from 0.
  return SimTime{static_cast<uint32_t>(date.tm_year + 1900), static_cast<uint32_t>(date.tm_mon + 1),
                 static_cast<uint32_t>(date.tm_mday), hour, minute, second};
}

// Ignores the date, so differences make sense only between times of the same day.
uint32_t SecondsOfDay(const SimTime& time) { return time.hour * 3600 + time.minute * 60 + time.second; }

struct DailySlot {
  uint32_t startHour, startMinute, stopHour, stopMinute, stopSecond;
  uint8_t fileType;
};

// A day of a recorder channel: continuous recording in four blocks, and a few events.
constexpr DailySlot kDailySlots[] = {
    {0, 0, 5, 59, 59, SIM_FILE_SCHEDULED},      {6, 0, 11, 59, 59, SIM_FILE_SCHEDULED},
    {8, 15, 8, 17, 30, SIM_FILE_MOTION},        {12, 0, 17, 59, 59, SIM_FILE_SCHEDULED},
    {13, 40, 13, 42, 0, SIM_FILE_ALARM},        {18, 0, 23, 59, 59, SIM_FILE_SCHEDULED},
    {19, 5, 19, 6, 10, SIM_FILE_ALARM_AND_MOTION},
};

constexpr uint32_t kBytesPerSecond = 64 * 1024;  // about 512 kbit/s

// The name comes from channel and start alone: channel 1 at 08:15:00 on 5 March 2024 gives
// ch01_20240305081500. Two recordings that start in the same second on one channel share a name.
SimRecording MakeRecording(int32_t channel, const SimTime& start, const SimTime& stop, uint8_t fileType) {
  SimRecording recording{};
  std::snprintf(recording.name, sizeof recording.name, "ch%02d_%04u%02u%02u%02u%02u%02u", channel, start.year,
                start.month, start.day, start.hour, start.minute, start.second);
  recording.start = start;
  recording.stop = stop;
  // The stop second counts as recorded, hence the 1: 00:00:00 to 05:59:59 is 21600 seconds, or
  // 1415577600 bytes. Holds only for a start and stop on the same day; AddRecording replaces it
  // for longer spans.
  recording.sizeBytes = (SecondsOfDay(stop) - SecondsOfDay(start) + 1) * kBytesPerSecond;
  recording.fileType = fileType;
  return recording;
}

// Today's recordings end at the present time; those that have not begun yet are left out.
void AddDayLocked(const SimDevice& device, int32_t channel, const std::tm& date, bool today, const SimTime& now) {
  for (const DailySlot& slot : kDailySlots) {
    const SimTime start = TimeOfDay(date, slot.startHour, slot.startMinute, 0);
    SimTime stop = TimeOfDay(date, slot.stopHour, slot.stopMinute, slot.stopSecond);
    // At 09:00 today the 06:00 block is cut to end at 09:00, the 08:15 clip stays whole and the
    // blocks from noon on are skipped.
    if (today && TimeKey(start) > TimeKey(now)) continue;
    if (today && TimeKey(stop) > TimeKey(now)) stop = now;
    Searches().recordings.push_back(
        Catalogued{AddressOf(device), device.port, channel, MakeRecording(channel, start, stop, slot.fileType)});
  }
}

std::vector<int32_t> ChannelsOf(const SimDevice& device) {
  std::vector<int32_t> channels;
  for (int32_t i = 0; i < device.analogChannelCount; ++i) channels.push_back(device.startChannel + i);
  for (int32_t i = 0; i < device.ipChannelCount; ++i) channels.push_back(device.startDigitalChannel + i);
  return channels;
}

void AddDefaultRecordings(int32_t /*deviceIndex*/) {
  SimDevice device{};
  sim_default_device(&device);  // a plain copy: takes no lock, journals nothing
  // The empty list selects all channels of the device.
  AddRecentRecordings(device, kRecentDays, {});
}

// Resets the script and the handle counter too, not just recordings and searches.
void ForgetEverything() {
  std::lock_guard<std::mutex> guard(Lock());
  Searches() = State{};
}

// A device keeps its recordings when the SDK shuts down; only its open searches end.
void CloseAllSearches() {
  std::lock_guard<std::mutex> guard(Lock());
  Searches().searches.clear();
}

// The initialiser runs during static initialisation, which is what registers the hooks; the value
// itself carries no meaning.
const bool kRegistered = [] {
  AddTeardownHook(CloseAllSearches);
  AddResetHook(ForgetEverything);
  AddDefaultSiteHook(AddDefaultRecordings);
  return true;
}();

}  // namespace

// With days 3 the loop runs back 2, 1, 0, so the oldest day is added first and today last. Zero or
// fewer days add nothing. The present time is taken once, so today's recordings on all channels
// are cut at the same second.
void AddRecentRecordings(const SimDevice& device, int32_t days, const std::vector<int32_t>& channels) {
  const std::tm now = LocalNow();
  const SimTime nowTime = TimeOfDay(now, static_cast<uint32_t>(now.tm_hour), static_cast<uint32_t>(now.tm_min),
                                    static_cast<uint32_t>(now.tm_sec));
  const std::vector<int32_t> recorded = channels.empty() ? ChannelsOf(device) : channels;
  std::lock_guard<std::mutex> guard(Lock());
  for (int32_t back = days - 1; back >= 0; --back) {
    const std::tm date = NoonDaysBefore(now, back);
    for (int32_t channel : recorded) AddDayLocked(device, channel, date, back == 0, nowTime);
  }
}

void AddRecording(const SimDevice& device, int32_t channel, const SimTime& start, const SimTime& stop,
                  uint8_t fileType) {
  SimRecording recording = MakeRecording(channel, start, stop, fileType);
  // The span may cross midnight, so the size is worked out from full dates: 23:59:00 to 00:01:00
  // the next day is 121 seconds, or 7929856 bytes. From 65536 seconds on the product no longer
  // fits 32 bits and is capped.
  recording.sizeBytes = static_cast<uint32_t>(std::min<int64_t>(
      (Seconds(stop) - Seconds(start) + 1) * int64_t{kBytesPerSecond}, UINT32_MAX));
  std::lock_guard<std::mutex> guard(Lock());
  Searches().recordings.push_back(Catalogued{AddressOf(device), device.port, channel, recording});
}

std::vector<SimRecording> RecordingsOverlapping(const SimDevice& device, int32_t channel, const SimTime& from,
                                                const SimTime& to) {
  std::lock_guard<std::mutex> guard(Lock());
  std::vector<SimRecording> found;
  for (const Catalogued& entry : Searches().recordings)
    if (SameDevice(entry, device, channel) && Overlaps(entry.recording, from, to)) found.push_back(entry.recording);
  return found;
}

// Looks across all channels of the device. Among equal names the recording added first wins.
std::optional<SimRecording> RecordingNamed(const SimDevice& device, const std::string& name) {
  std::lock_guard<std::mutex> guard(Lock());
  for (const Catalogued& entry : Searches().recordings) {
    const SimRecording& recording = entry.recording;
    const std::string recordingName(recording.name, strnlen(recording.name, sizeof recording.name));
    if (entry.port == device.port && entry.address == AddressOf(device) && recordingName == name) return recording;
  }
  return std::nullopt;
}

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_FindFile_V40(LONG loginId, void* condition) {
  // A null condition is still journalled, but its fields cannot be read for the text.
  if (condition == nullptr) {
    Enter("NET_DVR_FindFile_V40", "login=" + std::to_string(loginId) + " condition=(null)");
    return Fail(SIM_ERROR_PARAMETER, -1);
  }
  const Condition decoded = ReadCondition(condition);
  if (!Enter("NET_DVR_FindFile_V40", ConditionText(loginId, decoded), condition, kConditionSize)) return -1;
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  if (!HasChannel(*device, decoded.channel)) return Fail(SIM_ERROR_CHANNEL, -1);
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Searches();
  // Handles start at 0, so 0 is a valid handle and only -1 means failure.
  const LONG handle = state.nextHandle++;
  state.searches[handle].matches = MatchingLocked(*device, decoded);
  return handle;
}

VENDOR_EXPORT LONG NET_DVR_FindNextFile_V30(LONG findHandle, void* data) {
  if (!Enter("NET_DVR_FindNextFile_V30", "handle=" + std::to_string(findHandle))) return -1;
  if (data == nullptr) return Fail(SIM_ERROR_PARAMETER, -1);
  // An answer from TakeAnswer goes out before the handle is looked up, so it also reaches a call
  // with an unknown handle.
  if (const auto answer = TakeAnswer("NET_DVR_FindNextFile_V30", data, kFindDataSize)) return *answer;
  std::lock_guard<std::mutex> guard(Lock());
  State& state = Searches();
  auto search = state.searches.find(findHandle);
  if (search == state.searches.end()) return Fail(SIM_ERROR_ORDER, -1);
  return NextAnswerLocked(search->second, state.script, data);
}

VENDOR_EXPORT BOOL NET_DVR_FindClose_V30(LONG findHandle) {
  if (!Enter("NET_DVR_FindClose_V30", "handle=" + std::to_string(findHandle))) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  // Closing a handle twice fails the second time, because erase finds nothing.
  return Searches().searches.erase(findHandle) != 0 ? 1 : Fail(SIM_ERROR_ORDER, 0);
}

VENDOR_EXPORT BOOL NET_DVR_GetDeviceConfig(LONG loginId, DWORD command, DWORD count, void* input, DWORD inputSize,
                                           void* status, void* output, DWORD outputSize) {
  const std::string args = "login=" + std::to_string(loginId) + " command=" + std::to_string(command) +
                           " count=" + std::to_string(count) + " inputSize=" + std::to_string(inputSize) +
                           " status=" + (status ? "given" : "(null)") + " outputSize=" + std::to_string(outputSize);
  // At most 4096 bytes of the input go to the journal, and none when it is null.
  const size_t journalled = input == nullptr ? 0 : std::min<size_t>(inputSize, 4096);
  if (!Enter("NET_DVR_GetDeviceConfig", args, input, journalled)) return 0;
  if (command != kMonthRecordDistribution) return Fail(SIM_ERROR_PARAMETER, 0);
  return MonthRecordDistribution(loginId, count, input, inputSize, status, output, outputSize);
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_add_recording(const char* address, uint16_t port, int32_t channel, const SimRecording* recording) {
  if (address == nullptr || recording == nullptr) return -1;
  // Called before locking, because the registered hooks take the same lock themselves.
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  Searches().recordings.push_back(Catalogued{address, port, channel, *recording});
  return 0;
}

SIM_API void sim_clear_recordings(void) {
  EnsureStarted();
  // Open searches and the script go as well, so a script must be set after this call.
  ForgetEverything();
}

SIM_API int32_t sim_recording_count(const char* address, uint16_t port, int32_t channel) {
  if (address == nullptr) return 0;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  const auto& recordings = Searches().recordings;
  return static_cast<int32_t>(std::count_if(recordings.begin(), recordings.end(), [&](const Catalogued& entry) {
    return entry.address == address && entry.port == port && entry.channel == channel;
  }));
}

SIM_API void sim_search_busy(int32_t busyAnswers) {
  std::lock_guard<std::mutex> guard(Lock());
  // Open searches are affected too: a negative value holds them at once, while another count
  // applies from their next busy phase.
  Searches().script.busyAnswers = busyAnswers < 0 ? -1 : busyAnswers;
}

SIM_API void sim_search_busy_for(int32_t milliseconds) {
  std::lock_guard<std::mutex> guard(Lock());
  Searches().script.busyMilliseconds = std::max(milliseconds, 0);
}

SIM_API void sim_search_fail_after(int32_t records, int32_t status) {
  std::lock_guard<std::mutex> guard(Lock());
  // The count applies to each search separately, not to the total over all searches.
  Searches().script.failAfter = records < 0 ? -1 : records;
  Searches().script.failStatus = status;
}

SIM_API void sim_search_script_clear(void) {
  std::lock_guard<std::mutex> guard(Lock());
  Searches().script = Script{};
}

SIM_API int32_t sim_search_open_count(void) {
  std::lock_guard<std::mutex> guard(Lock());
  // A search that has run out of records still counts until it is closed.
  return static_cast<int32_t>(Searches().searches.size());
}

}  // extern "C"
