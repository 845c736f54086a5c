// The device's answers to a log search, fuzzed: log records of any content (times, any pair of
// major and minor types, users and texts with or without their terminator) with any sequence of
// statuses, read as pages by SDK_QueryNextLog or as video losses by SDK_QueryChannelVideoLostLogs.
//
// Input: a mode byte (even: pages, odd: video losses), a capacity byte, a channel index byte,
// then answers: a status selector byte, the first 232 bytes of the log record, an information
// length byte n and n bytes of information text; with n = 255 the text fills the whole field
// without a terminator.
#include <memory>

#include "fuzz_support.h"
#include "hcnetsdk_sim_answers.h"
#include "hcnetsdk_sim_log.h"

namespace {

using fuzz::Check;

constexpr size_t kLogRecordSize = 12072;
constexpr size_t kInfoOffset = 232;
constexpr uint8_t kUnterminated = 255;
constexpr int kPageLimit = 64;
constexpr const char* kNextLog = "NET_DVR_FindNextLog_V30";

int32_t Status(uint8_t selector) {
  switch (selector % 9) {
    case 4: return SIM_LOG_SEARCHING;
    case 5: return SIM_LOG_NO_MORE;
    case 6: return SIM_LOG_NONE_FOUND;
    case 7: return SIM_LOG_FAILED;
    case 8: return -1;
    default: return SIM_LOG_FOUND;
  }
}

void QueueAnswers(fuzz::Input& input) {
  std::vector<uint8_t> record(kLogRecordSize);
  while (!input.Empty()) {
    const int32_t status = Status(input.Byte());
    std::fill(record.begin(), record.end(), 0);
    input.Bytes(record.data(), kInfoOffset);
    const uint8_t length = input.Byte();
    input.Bytes(record.data() + kInfoOffset, length);
    if (length == kUnterminated) {
      const uint8_t fill = record[kInfoOffset + length - 1] == 0 ? 'x' : record[kInfoOffset + length - 1];
      std::fill(record.begin() + kInfoOffset + length, record.end(), fill);
    }
    sim_answer_next(kNextLog, status, record.data(), static_cast<uint32_t>(record.size()));
  }
  sim_answer_next(kNextLog, SIM_LOG_NO_MORE, nullptr, 0);
}

bool Terminated(const char* text, size_t width) { return std::memchr(text, '\0', width) != nullptr; }

void CheckEntry(const LogEntry& entry) {
  Check(Terminated(entry.user, sizeof entry.user), "user terminated");
  Check(Terminated(entry.typeText, sizeof entry.typeText), "type text terminated");
  Check(Terminated(entry.info, sizeof entry.info), "information terminated");
  for (uint8_t byte : entry.reserved1) Check(byte == 0, "zeroed tail");
}

void ReadPages(int64_t loginId, int64_t capacity) {
  LogQuery query{};
  query.startTime = HostTime{0, 2000, 1, 1, 0, 0, 0};
  query.stopTime = HostTime{0, 2099, 12, 31, 23, 59, 59};
  const int64_t handle = SDK_StartQueryLog(loginId, &query);
  Check(handle >= 0, "log search started");
  // Zeroed, as a host does, and exactly the page's room, so that a write past it is caught.
  const std::unique_ptr<LogEntry[]> entries(new LogEntry[static_cast<size_t>(capacity)]);
  for (int page = 0; page < kPageLimit; ++page) {
    std::memset(entries.get(), 0, sizeof(LogEntry) * static_cast<size_t>(capacity));
    LogPage request{capacity, entries.get(), -1};
    const int64_t result = SDK_QueryNextLog(handle, &request);
    Check(result == 0 || result == -1, "page result");
    if (result != 0) break;
    Check(request.count >= 0 && request.count <= capacity, "page count");
    for (int64_t i = 0; i < request.count; ++i) CheckEntry(entries[static_cast<size_t>(i)]);
    if (request.count == 0) break;
  }
  SDK_StopQueryLog(handle);
}

void ReadVideoLosses(int64_t loginId, int32_t capacity, uint32_t channelIndex) {
  const HostTime start{0, 2000, 1, 1, 0, 0, 0};
  const HostTime stop{0, 2099, 12, 31, 23, 59, 59};
  const std::unique_ptr<VideoLossLogEntry[]> entries(new VideoLossLogEntry[static_cast<size_t>(capacity)]);
  int32_t count = -1;
  const int64_t result =
      SDK_QueryChannelVideoLostLogs(loginId, channelIndex, &start, &stop, entries.get(), capacity, &count);
  Check(result == 0, "video loss result");
  Check(count >= -1 && count <= capacity, "video loss count");
  for (int32_t i = 0; i < count; ++i) Check(entries[static_cast<size_t>(i)].started <= 1, "video loss flag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t loginId = fuzz::LoginId();
  fuzz::Input input(data, size);
  const uint8_t mode = input.Byte();
  const uint8_t capacity = input.Byte();
  const uint8_t channel = input.Byte();
  sim_answers_clear();
  sim_journal_clear();
  QueueAnswers(input);
  if (mode % 2 == 0) {
    ReadPages(loginId, capacity % 8 + 1);
  } else {
    ReadVideoLosses(loginId, capacity % 32 + 1, channel % 13);
  }
  Check(sim_log_search_open_count() == 0, "log search left open");
  return 0;
}
