// Records of export and vendor calls: their arguments, result and duration. A call record is
// begun before the call, so that its sequence number and time come before those of the calls it
// makes, and emitted once it has returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/platform.h"
#include "core/trace.h"
#include "core/trace_arguments.h"

namespace trace {

class CallRecord {
 public:
  CallRecord(std::string_view type, std::string_view name) : record_(type, name) {
    record_.Json().Key("args");
    record_.Json().BeginObject();
  }
  JsonWriter& Json() { return record_.Json(); }
  void EndArguments() {
    record_.Json().EndObject();
    startNs_ = platform::SteadyNanoseconds();
  }
  // Adds the duration and hands the record to the writer.
  void Emit() {
    record_.Json().Member("duration_us", Microseconds(startNs_, platform::SteadyNanoseconds()));
    record_.Emit();
  }

 private:
  Record record_;
  int64_t startNs_ = 0;
};

// Begins the record of a call; leaves `record` empty when it cannot be made (out of memory).
template <class... Arguments>
void BeginCall(std::optional<CallRecord>& record, std::string_view type, std::string_view name, std::string_view names,
               const Arguments&... arguments) noexcept {
  try {
    record.emplace(type, name);
    EncodeArguments(record->Json(), names, arguments...);
    record->EndArguments();
  } catch (...) {
    record.reset();
  }
}

// Ends an export's record with its result.
void FinishExport(std::optional<CallRecord>& record, int64_t result) noexcept;
// Ends a vendor call's record with its result, and the vendor's error number when it failed.
void FinishVendorCall(std::optional<CallRecord>& record, int64_t result, bool failed, uint32_t error) noexcept;

}  // namespace trace
