#include "core/trace_call.h"

namespace trace {

void FinishExport(std::optional<CallRecord>& record, int64_t result) noexcept {
  if (!record) return;
  try {
    record->Json().Member("result", result);
    record->Emit();
  } catch (...) {
    // The record is lost; the call's result is not.
  }
}

void FinishVendorCall(std::optional<CallRecord>& record, int64_t result, bool failed, uint32_t error) noexcept {
  if (!record) return;
  try {
    record->Json().Member("result", result);
    if (failed) record->Json().Member("error", error);
    record->Emit();
  } catch (...) {
    // The record is lost; the call's result is not.
  }
}

}  // namespace trace
