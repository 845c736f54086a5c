// The weekly recording schedule of every device channel: configuration commands 1008 and 1009.
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "hcnetsdk_sim_status.h"
#include "sim_device_key.h"
#include "sim_internal.h"

namespace sim {

namespace {

// Stores one schedule per device key and channel as the raw bytes of its configuration record,
// creating a default on first access. Commands 1008 and 1009 reach it through a login and check
// the channel, while the two exported functions take an address and port directly. Both paths meet
// in PlanLocked, which needs Lock() held. Stored records have exactly SIM_RECORD_CONFIG_SIZE
// bytes, which lets readers copy them whole.
constexpr DWORD kGetRecordConfig = 1008;
constexpr DWORD kSetRecordConfig = 1009;
// Seven days of 288 bytes from here end at 2472, where the post-record field begins. A day has
// room for 8 segments of 36 bytes.
constexpr size_t kSegmentsOffset = 456;
constexpr size_t kDaySize = 288;
constexpr size_t kSegmentSize = 36;
constexpr size_t kPostRecordOffset = 2472;
constexpr size_t kPreRecordOffset = 2476;

using Record = std::vector<uint8_t>;

// Guarded by Lock(): device key and channel number to the record as last written.
std::map<std::pair<std::string, int32_t>, Record>& Plans() {
  static std::map<std::pair<std::string, int32_t>, Record> plans;
  return plans;
}

struct Segment {
  uint8_t startHour, startMinute, stopHour, stopMinute, type;
};

// Working days: scheduled recording at night, motion and alarm by day, motion in the evening.
// Days 5 and 6: scheduled recording around the clock.
constexpr Segment kWorkingDay[] = {{0, 0, 7, 0, 0}, {7, 0, 19, 0, 4}, {19, 0, 24, 0, 1}};
// An end of 24:00 closes a segment at midnight, so no segment crosses into the next day.
constexpr Segment kWeekend[] = {{0, 0, 24, 0, 0}};
constexpr size_t kWorkingDays = 5;

void PutSegment(Record* record, size_t day, size_t index, const Segment& plan) {
  // Day 1, index 2 lands at 456 + 288 + 72 = 816. Neither number is checked: day must be below 7
  // and index below 8.
  uint8_t* segment = record->data() + kSegmentsOffset + kDaySize * day + kSegmentSize * index;
  segment[0] = plan.startHour;
  segment[1] = plan.startMinute;
  segment[2] = plan.stopHour;
  segment[3] = plan.stopMinute;
  segment[4] = plan.type;
}

Record DefaultRecord() {
  Record record(SIM_RECORD_CONFIG_SIZE, 0);
  // The record carries its own size, so a caller can send back what it read and still pass
  // SizedRecord.
  Write32(record.data(), 0, SIM_RECORD_CONFIG_SIZE);
  Write32(record.data(), 4, 1);
  for (size_t day = 0; day < 7; ++day) {
    if (day < kWorkingDays) {
      for (size_t s = 0; s < std::size(kWorkingDay); ++s) PutSegment(&record, day, s, kWorkingDay[s]);
    } else {
      for (size_t s = 0; s < std::size(kWeekend); ++s) PutSegment(&record, day, s, kWeekend[s]);
    }
  }
  Write32(record.data(), kPostRecordOffset, 30);
  Write32(record.data(), kPreRecordOffset, 5);
  return record;
}

Record& PlanLocked(const std::string& device, int32_t channel) {
  auto [entry, added] = Plans().try_emplace({device, channel});
  // Only a new entry is filled; a schedule written earlier is kept.
  if (added) entry->second = DefaultRecord();
  return entry->second;
}

// The length is tested first, so the size word is not read from a short buffer. Longer buffers
// pass, and their extra bytes are ignored.
bool SizedRecord(const void* record, DWORD size) {
  return size >= SIM_RECORD_CONFIG_SIZE && Read32(record, 0) == SIM_RECORD_CONFIG_SIZE;
}

BOOL GetRecordConfig(LONG loginId, LONG channel, void* output, DWORD outputSize, DWORD* returned) {
  // Applies to the output as well: the caller must fill in the size word before reading.
  if (!SizedRecord(output, outputSize)) return Fail(SIM_ERROR_PARAMETER, 0);
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  std::lock_guard<std::mutex> guard(Lock());
  const Record& record = PlanLocked(DeviceKey(*device), channel);
  std::memcpy(output, record.data(), record.size());
  if (returned != nullptr) *returned = SIM_RECORD_CONFIG_SIZE;
  return 1;
}

BOOL SetRecordConfig(LONG loginId, LONG channel, const void* input, DWORD inputSize) {
  if (!SizedRecord(input, inputSize)) return Fail(SIM_ERROR_PARAMETER, 0);
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  const auto* bytes = static_cast<const uint8_t*>(input);
  std::lock_guard<std::mutex> guard(Lock());
  // Replaces the whole record, with no merging of single fields or days.
  PlanLocked(DeviceKey(*device), channel).assign(bytes, bytes + SIM_RECORD_CONFIG_SIZE);
  return 1;
}

// The next access to a channel builds the default schedule again.
void ForgetPlans() {
  std::lock_guard<std::mutex> guard(Lock());
  Plans().clear();
}

// Registers the handlers and the reset hook during static initialization; the value itself carries
// no information.
const bool kRegistered = [] {
  AddConfigCommand(kGetRecordConfig, GetRecordConfig, nullptr);
  AddConfigCommand(kSetRecordConfig, nullptr, SetRecordConfig);
  AddResetHook(ForgetPlans);
  return true;
}();

}  // namespace

}  // namespace sim

using namespace sim;

extern "C" {

SIM_API int32_t sim_record_config(const char* address, uint16_t port, int32_t channel, void* record, uint32_t size) {
  if (address == nullptr || record == nullptr || size < SIM_RECORD_CONFIG_SIZE) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  // Reading a channel without a schedule stores the default one for it. No login or channel check
  // applies here.
  const Record& plan = PlanLocked(DeviceKey(address, port), channel);
  std::memcpy(record, plan.data(), plan.size());
  return 0;
}

SIM_API int32_t sim_set_record_config(const char* address, uint16_t port, int32_t channel, const void* record,
                                      uint32_t size) {
  // The length must match exactly here, and the size word inside the record is not examined.
  if (address == nullptr || record == nullptr || size != SIM_RECORD_CONFIG_SIZE) return -1;
  EnsureStarted();
  const auto* bytes = static_cast<const uint8_t*>(record);
  std::lock_guard<std::mutex> guard(Lock());
  PlanLocked(DeviceKey(address, port), channel).assign(bytes, bytes + size);
  return 0;
}

}  // extern "C"
