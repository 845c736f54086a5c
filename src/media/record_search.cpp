// Record search by channel and time, and the month's days that hold recordings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

// Pause between two polls while the vendor reports the search as still running, so waiting costs
// at most about 10,000 calls a second.
constexpr int64_t kPollMicroseconds = 100;
// The host's maximum sizes its own array; the list of vendor records starts at most this big and
// grows only as far as the device really answers.
constexpr uint64_t kInitialRecordRoom = 256;

// Stands in for any host type outside 1 to 4, so an unknown type widens the search instead of
// failing it.
constexpr vendor::DWORD kVendorAllFileTypes = 255;

// Host and vendor number the types differently: 1 and 2 trade places, host 3 becomes vendor 4 and
// host 4 becomes vendor 0.
vendor::DWORD VendorFileType(int64_t hostType) {
  switch (hostType) {
    case 1: return 2;  // alarm
    case 2: return 1;  // motion detection
    case 3: return 4;  // alarm and motion
    case 4: return 0;  // scheduled
    default: return kVendorAllFileTypes;
  }
}

// Not a strict inverse of VendorFileType: vendor 3 and 4 both come back as 3, and whatever is not
// listed, 0 included, comes back as 4. A search for host type 3 asks for vendor 4, and its records
// are reported as 3 again.
int64_t HostFileType(vendor::BYTE vendorType) {
  switch (vendorType) {
    case 1: return 2;
    case 2: return 1;
    case 3:
    case 4: return 3;
    default: return 4;
  }
}

// Host 1 and 2 keep their numbers, host 0 becomes 3, and other values fall back to 0.
vendor::BYTE VendorStreamType(int64_t hostStream) {
  switch (hostStream) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 2;
    default: return 0;
  }
}

// Borrows the host's pointers for the length of one call. MakeCondition dereferences both times
// unchecked, so QueryRecordFile must reject null ones first; cardNumber is read only when byCard
// is set.
struct SearchRequest {
  int32_t loginId;
  int64_t channelIndex;
  int64_t streamType;
  int64_t fileType;
  const HostTime* startTime;
  const HostTime* stopTime;
  bool byCard;
  const char* cardNumber;
};

// The condition starts zeroed, so without a card the card flag and number stay 0.
vendor::FileCondV40 MakeCondition(const SearchRequest& request) {
  vendor::FileCondV40 condition{};
  condition.channel = core::MapChannel(request.loginId, static_cast<int32_t>(request.channelIndex));
  condition.fileType = VendorFileType(request.fileType);
  if (request.byCard) {
    condition.useCardNumber = 1;
    // Copies the whole field whatever the text's length, so the host's card buffer must be at
    // least as long as the vendor's field.
    std::memcpy(condition.cardNumber, request.cardNumber, sizeof condition.cardNumber);
  }
  condition.startTime = core::VendorTime(*request.startTime);
  condition.stopTime = core::VendorTime(*request.stopTime);
  condition.streamType = VendorStreamType(request.streamType);
  return condition;
}

// Whole seconds of the steady clock: a wall-clock step must neither end a healthy search nor
// keep a stalled one alive.
int64_t SteadySeconds() { return platform::SteadyNanoseconds() / 1'000'000'000; }

// Closes the vendor search exactly once, whichever way the search ends.
class OpenSearch {
 public:
  // Takes over a handle the vendor has already accepted; QueryRecordFile returns before this point
  // when the handle is negative.
  explicit OpenSearch(vendor::LONG handle) : handle_(handle) {}
  ~OpenSearch() { Close(); }
  // A copy would close the same vendor handle a second time.
  OpenSearch(const OpenSearch&) = delete;
  OpenSearch& operator=(const OpenSearch&) = delete;

  vendor::LONG Handle() const { return handle_; }
  void Close() {
    if (!open_) return;
    // Cleared before the vendor call, so the destructor does nothing after an explicit Close.
    open_ = false;
    vendor::NET_DVR_FindClose_V30(handle_);
  }

 private:
  vendor::LONG handle_;
  bool open_ = true;
};

// kFinished also covers a search without a match and one that reached the host's maximum; only the
// other two become error codes.
enum class Outcome { kFinished, kFailed, kStalled };

// Polls the vendor for one record at a time and appends it to records. Whatever was gathered
// before a failure or a stall stays in the vector, and the caller must discard it.
Outcome CollectRecords(const OpenSearch& search, uint64_t maximum, int64_t timeoutMs,
                       std::vector<vendor::FindDataV30>* records) {
  // Whole seconds, rounded down: 2500 ms gives 2, and since the test below is strict, the search
  // stalls once the difference in clock seconds reaches 3.
  const int64_t allowedStallSeconds = timeoutMs / 1000;
  int64_t lastProgress = SteadySeconds();
  // Tested before each request, so no more than maximum records are gathered. QueryRecordFile
  // relies on this when it fills the host's array.
  while (records->size() < maximum) {
    vendor::FindDataV30 record{};
    switch (vendor::NET_DVR_FindNextFile_V30(search.Handle(), &record)) {
      case vendor::kFindFileSuccess:
        // Each record restarts the stall clock: the timeout limits the gap between records, not
        // the length of the whole search.
        lastProgress = SteadySeconds();
        records->push_back(record);
        break;
      case vendor::kFindRunning:
        if (SteadySeconds() - lastProgress > allowedStallSeconds) return Outcome::kStalled;
        platform::SleepMicroseconds(kPollMicroseconds);
        break;
      case vendor::kFindNoFile:
      // Finding nothing is a success with an empty list, not an error.
      case vendor::kFindNoMoreFiles:
        return Outcome::kFinished;
      default:  // 1004, a failed call, or a status the device should not send
        return Outcome::kFailed;
    }
  }
  return Outcome::kFinished;
}

// Joins the device's file name and the size: "ch01_0001" with 2048 KiB becomes
// "ch01_0001_size_2048". A result too long for the field is cut and still terminated.
void WriteEntryName(const vendor::FindDataV30& record, uint64_t sizeKiB, RecordFileEntry* entry) {
  // Clears the bytes behind the terminator too, so nothing the host had in the field remains
  // there.
  std::memset(entry->name, 0, sizeof entry->name);
  // The precision bounds the read: the device's name need not end within its field.
  std::snprintf(entry->name, sizeof entry->name, "%.*s_size_%llu", static_cast<int>(sizeof record.fileName),
                record.fileName, static_cast<unsigned long long>(sizeKiB));
}

// The entry gets the host's own channel index, not the mapped channel that the vendor was asked
// about.
void WriteEntry(const vendor::FindDataV30& record, int64_t channelIndex, RecordFileEntry* entry) {
  // Bytes to KiB, rounded down: 1536 bytes give 1, and a file under 1024 bytes gives 0.
  const uint64_t sizeKiB = record.fileSize >> 10;
  entry->entrySize = sizeof(RecordFileEntry);
  entry->channelIndex = channelIndex;
  entry->fileType = HostFileType(record.fileType);
  WriteEntryName(record, sizeKiB, entry);
  entry->sizeKiB = sizeKiB;
  core::SetHostTime(record.startTime, &entry->startTime);
  core::SetHostTime(record.stopTime, &entry->stopTime);
}

// A stall has a code of its own, so the host can tell a silent device from a refused search.
int64_t SearchFailureCode(Outcome outcome) { return outcome == Outcome::kStalled ? NVR_ERR_SEARCH_STALLED : NVR_ERR_SEARCH; }

// Gathers everything first and touches the host's array only after the search has finished, so a
// failed or stalled search leaves entries unwritten and the count at the 0 set by
// SDK_QueryRecordFile.
int64_t QueryRecordFile(const SearchRequest& request, uint64_t maximum, RecordFileEntry* entries, int64_t* count,
                        int64_t timeoutMs) {
  if (request.startTime == nullptr || request.stopTime == nullptr || entries == nullptr || count == nullptr)
    return NVR_ERR_SEARCH;
  // No room asks for nothing: this succeeds without opening a search on the device.
  if (maximum == 0) return 0;
  vendor::FileCondV40 condition = MakeCondition(request);
  const vendor::LONG handle = vendor::NET_DVR_FindFile_V40(request.loginId, &condition);
  if (handle < 0) return NVR_ERR_SEARCH;
  // From here on the destructor closes the search, also when growing the vector throws.
  OpenSearch search(handle);
  std::vector<vendor::FindDataV30> records;
  // A maximum of 1000 reserves 256 records, a maximum of 20 reserves 20.
  records.reserve(static_cast<size_t>(std::min(maximum, kInitialRecordRoom)));
  const Outcome outcome = CollectRecords(search, maximum, timeoutMs, &records);
  // Ends the device's search before the results are converted instead of holding it until the
  // function returns.
  search.Close();
  if (outcome != Outcome::kFinished) return SearchFailureCode(outcome);
  *count = static_cast<int64_t>(records.size());
  // The host's array must have room for maximum entries; only the first count of them are written.
  for (size_t i = 0; i < records.size(); ++i) WriteEntry(records[i], request.channelIndex, &entries[i]);
  return 0;
}

// Only the year and month of the host's time are used. The structure and the stream part inside it
// each carry a size of their own, and both must be filled in.
vendor::MonthRecordCond MakeMonthCondition(int32_t loginId, int64_t channelIndex, const HostTime& month) {
  vendor::MonthRecordCond condition{};
  condition.size = sizeof condition;
  condition.stream.size = sizeof condition.stream;
  condition.stream.channel = core::Low32(core::MapChannel(loginId, static_cast<int32_t>(channelIndex)));
  condition.year = static_cast<uint16_t>(core::Low32(month.year) & 0xFFFF);
  condition.month = static_cast<vendor::BYTE>(core::Low32(month.month) & 0xFF);
  return condition;
}

// Leaves days untouched on every failure, so the host must look at the result before reading them.
int64_t QueryRecordStatus(int64_t loginId, int64_t channelIndex, const HostTime* month, uint8_t* days) {
  if (month == nullptr || days == nullptr || core::Context() == nullptr) return NVR_FAILED;
  if (!core::IsVendorChannel(loginId, channelIndex)) return NVR_FAILED;
  const auto vendorLoginId = static_cast<int32_t>(loginId);
  vendor::MonthRecordCond condition = MakeMonthCondition(vendorLoginId, channelIndex, *month);
  vendor::MonthRecordResult result{};
  result.size = sizeof result;
  vendor::DWORD status = 0;
  if (vendor::NET_DVR_GetDeviceConfig(vendorLoginId, vendor::kGetMonthRecordDistribution, 1, &condition,
                                      sizeof condition, &status, &result, sizeof result) == vendor::kFalse)
    return NVR_FAILED;
  // Copies the vendor's day array byte for byte; the host's array must be at least as long.
  std::memcpy(days, result.days, sizeof result.days);
  return 0;
}

}  // namespace

}  // namespace media

extern "C" {

NVR_API int64_t SDK_QueryRecordFile(int64_t loginId, int64_t channelIndex, int64_t streamType, int64_t fileType,
                                    const HostTime* startTime, const HostTime* stopTime, uint64_t maxCount,
                                    RecordFileEntry* entries, int64_t* count, int64_t timeoutMs, int64_t /*unused*/,
                                    int64_t cardFlag, const char* cardNumber) {
  // The trace reads no more of the host's memory than the search does: the entries are only
  // written, and the card number is read only with its flag set.
  const auto call = core::Export(
      __func__, "loginId, channelIndex, streamType, fileType, startTime, stopTime, maxCount, entries, count, "
      "timeoutMs, cardFlag, cardNumber",
      loginId, channelIndex, streamType, fileType, startTime, stopTime, maxCount, static_cast<const void*>(entries),
      count, timeoutMs, cardFlag,
      trace::Text{cardFlag != 0 ? cardNumber : nullptr, sizeof(vendor::FileCondV40::cardNumber)});
  return core::Guarded(call, NVR_ERR_SEARCH, [&]() -> int64_t {
    // Comes first so that each later failure leaves the host a count of 0, not an old value.
    if (count != nullptr) *count = 0;
    // Checked before the room for entries: with no room, a search would otherwise succeed while
    // the plug-in is not running.
    if (core::Context() == nullptr || !core::IsVendorChannel(loginId, channelIndex)) return NVR_ERR_SEARCH;
    // A set flag without a number searches as if no card had been given.
    const media::SearchRequest request{static_cast<int32_t>(loginId), channelIndex, streamType, fileType,
                                       startTime, stopTime, cardFlag != 0 && cardNumber != nullptr, cardNumber};
    return media::QueryRecordFile(request, maxCount, entries, count, timeoutMs);
  });
}

// The day within month plays no part: the answer covers the whole month.
NVR_API int64_t SDK_QueryRecordStatus(int64_t loginId, int64_t channelIndex, int64_t /*unused0*/,
                                      const HostTime* month, int64_t /*unused1*/, uint8_t days[32]) {
  const auto call = core::Export(__func__, "loginId, channelIndex, month, days", loginId, channelIndex, month, days);
  return core::Guarded(call, NVR_FAILED, [&] { return media::QueryRecordStatus(loginId, channelIndex, month, days); });
}

}  // extern "C"
