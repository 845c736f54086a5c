// The device's answers to a record search, fuzzed: file records of any content with any sequence
// of statuses, converted into the host's entries by SDK_QueryRecordFile.
//
// Input: byte 0 the host's maximum (0 to 32), then answers of 1 + 188 bytes each: a status
// selector and the vendor file record. Every search ends with "no more files" after them.
#include <string>

#include "fuzz_support.h"
#include "hcnetsdk_sim_answers.h"
#include "hcnetsdk_sim_search.h"

namespace {

using fuzz::Check;

constexpr size_t kFileRecordSize = 188;
constexpr uint64_t kLargestMaximum = 32;
constexpr const char* kNextFile = "NET_DVR_FindNextFile_V30";
constexpr uint8_t kCanary = 0xA5;

int32_t Status(uint8_t selector) {
  switch (selector % 9) {
    case 4: return SIM_FIND_RUNNING;
    case 5: return SIM_FIND_NO_MORE;
    case 6: return SIM_FIND_NO_FILE;
    case 7: return SIM_FIND_EXCEPTION;
    case 8: return -1;
    default: return SIM_FIND_FILE;
  }
}

struct Answer {
  int32_t status;
  uint8_t record[kFileRecordSize];
};

uint32_t U32At(const uint8_t* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

struct Expected {
  int64_t result = 0;
  std::vector<const Answer*> files;
};

// What the search must give for these answers: the loop the host relies on, written out.
Expected Expect(const std::vector<Answer>& answers, uint64_t maximum) {
  Expected expected;
  if (maximum == 0) return expected;
  for (const Answer& answer : answers) {
    switch (answer.status) {
      case SIM_FIND_FILE:
        expected.files.push_back(&answer);
        if (expected.files.size() == maximum) return expected;
        break;
      case SIM_FIND_RUNNING: break;
      case SIM_FIND_NO_FILE:
      case SIM_FIND_NO_MORE: return expected;
      default:
        expected.result = NVR_ERR_SEARCH;
        expected.files.clear();
        return expected;
    }
  }
  return expected;
}

// Vendor file types 0 to 4 as the host numbers them; any other is scheduled (4).
int64_t HostFileType(uint8_t vendorType) {
  constexpr int64_t kHostTypes[] = {4, 2, 1, 3, 3};
  return vendorType < 5 ? kHostTypes[vendorType] : 4;
}

void CheckTime(const HostTime& time, const uint8_t* record, size_t offset) {
  const int64_t fields[] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
  for (size_t i = 0; i < 6; ++i) Check(fields[i] == U32At(record, offset + 4 * i), "time field");
}

void CheckEntry(const RecordFileEntry& entry, const uint8_t* record, int64_t channelIndex) {
  Check(entry.entrySize == sizeof(RecordFileEntry), "entry size");
  Check(entry.channelIndex == channelIndex, "channel index");
  Check(entry.fileType == HostFileType(record[185]), "file type");
  const uint64_t sizeKiB = U32At(record, 148) >> 10;
  Check(entry.sizeKiB == sizeKiB, "size in KiB");
  const size_t nameLength = strnlen(reinterpret_cast<const char*>(record), 100);
  std::string name(reinterpret_cast<const char*>(record), nameLength);
  name = (name + "_size_" + std::to_string(sizeKiB)).substr(0, NVR_RECORD_NAME_LEN - 1);
  Check(std::memchr(entry.name, '\0', sizeof entry.name) != nullptr, "name terminated");
  Check(name == entry.name, "name");
  CheckTime(entry.startTime, record, 100);
  CheckTime(entry.stopTime, record, 124);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t loginId = fuzz::LoginId();
  fuzz::Input input(data, size);
  const uint64_t maximum = input.Byte() % (kLargestMaximum + 1);
  std::vector<Answer> answers;
  while (!input.Empty()) {
    Answer answer{};
    answer.status = Status(input.Byte());
    input.Bytes(answer.record, sizeof answer.record);
    answers.push_back(answer);
  }
  sim_answers_clear();
  sim_journal_clear();
  for (const Answer& answer : answers) sim_answer_next(kNextFile, answer.status, answer.record, kFileRecordSize);
  sim_answer_next(kNextFile, SIM_FIND_NO_MORE, nullptr, 0);

  // Exactly the host's room, so that a write past it is caught; the canary shows untouched bytes.
  std::vector<RecordFileEntry> entries(maximum == 0 ? 1 : maximum);
  std::memset(entries.data(), kCanary, entries.size() * sizeof(RecordFileEntry));
  HostTime start{0, 2026, 1, 1, 0, 0, 0};
  HostTime stop{0, 2026, 12, 31, 23, 59, 59};
  int64_t count = -1;
  const int64_t channelIndex = 0;
  const int64_t result = SDK_QueryRecordFile(loginId, channelIndex, 0, 0, &start, &stop, maximum, entries.data(),
                                             &count, 60000, 0, 0, nullptr);

  const Expected expected = Expect(answers, maximum);
  Check(result == expected.result, "result");
  Check(count == static_cast<int64_t>(expected.files.size()), "count");
  for (size_t i = 0; i < expected.files.size(); ++i) CheckEntry(entries[i], expected.files[i]->record, channelIndex);
  for (size_t i = expected.files.size(); i < entries.size(); ++i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&entries[i]);
    for (size_t b = 0; b < sizeof(RecordFileEntry); ++b) Check(bytes[b] == kCanary, "entry past the count written");
  }
  Check(sim_search_open_count() == 0, "search left open");
  return 0;
}
