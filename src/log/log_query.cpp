// Paged search of a device's log: SDK_StartQueryLog, SDK_QueryNextLog, SDK_StopQueryLog.
#include <cstring>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/text.h"
#include "log/log_search.h"
#include "log/log_type_text.h"
#include "nvr_adapter.h"
#include "vendor/vendor_log.h"

namespace devlog {

namespace {


// The last byte of each text field is left as the host had it.
constexpr size_t kUserBytes = NVR_LOG_USER_LEN - 1;
constexpr size_t kTypeTextBytes = NVR_LOG_TYPE_TEXT_LEN - 1;
constexpr size_t kInfoBytes = NVR_LOG_INFO_LEN - 1;

void WriteTypeText(const vendor::LogV30& record, LogEntry* entry) {
  // Converted within the field's width, so that a long text is cut between characters.
  char text[NVR_LOG_TYPE_TEXT_LEN];
  const size_t length = platform::WideToAnsi(LogTypeText(record.majorType, record.minorType), text, sizeof text);
  core::CopyField(entry->typeText, kTypeTextBytes, text, length);
}

void WriteEntry(const vendor::LogV30& record, LogEntry* entry) {
  core::SetHostTime(record.time, &entry->time);
  core::CopyField(entry->user, kUserBytes, record.netUser, sizeof record.netUser);
  WriteTypeText(record, entry);
  core::CopyField(entry->info, kInfoBytes, record.info, sizeof record.info);
  std::memset(entry->reserved1, 0, sizeof entry->reserved1);
}

// A device that ends the search with "nothing found" or "failed" after this call has begun
// answering has broken it off: the page is not reported.
bool BrokeOff(vendor::LONG answer) { return answer == vendor::kLogNoneFound || answer == vendor::kLogSearchFailed; }

int64_t QueryNextLog(vendor::LONG handle, LogPage* page) {
  vendor::LogV30 record{};
  StallClock stall;
  int64_t count = 0;
  vendor::LONG answer = vendor::NET_DVR_FindNextLog_V30(handle, &record);
  while (StillAnswering(answer)) {
    if (answer == vendor::kLogFound) {
      WriteEntry(record, &page->entries[count]);
      stall.Progress();
      if (++count == page->capacity) break;
    } else if (!stall.WaitBeforeAskingAgain()) {
      return NVR_FAILED;
    }
    answer = vendor::NET_DVR_FindNextLog_V30(handle, &record);
    if (BrokeOff(answer)) return NVR_FAILED;
  }
  page->count = count;
  return 0;
}

}  // namespace

}  // namespace devlog

extern "C" {

NVR_API int64_t SDK_StartQueryLog(int64_t loginId, const LogQuery* query) {
  const auto call = core::Export(__func__, "loginId, query", loginId, query);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (query == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
    const vendor::LONG handle = devlog::OpenLogSearch(static_cast<int32_t>(loginId), query->startTime, query->stopTime);
    return handle < 0 ? NVR_FAILED : handle;
  });
}

NVR_API int64_t SDK_QueryNextLog(int64_t logHandle, LogPage* page) {
  const auto call = core::Export(__func__, "logHandle, page", logHandle, page);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (page == nullptr || core::Context() == nullptr) return NVR_FAILED;
    if (page->capacity < 1) return NVR_ERR_NO_ROOM;
    if (page->entries == nullptr || !core::FitsVendorInt(logHandle)) return NVR_FAILED;
    return devlog::QueryNextLog(static_cast<vendor::LONG>(logHandle), page);
  });
}

NVR_API int64_t SDK_StopQueryLog(int64_t logHandle) {
  const auto call = core::Export(__func__, "logHandle", logHandle);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (!core::FitsVendorInt(logHandle)) return NVR_FAILED;
    return vendor::NET_DVR_FindLogClose_V30(static_cast<vendor::LONG>(logHandle)) == vendor::kFalse ? NVR_FAILED : 0;
  });
}

}  // extern "C"
