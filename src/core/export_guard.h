#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "core/trace_call.h"

namespace core {

// Runs an export's body so that no exception reaches the host; one becomes the export's failure code.
template <class Body>
int64_t Guarded(int64_t failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// An export's name and its arguments as the host gave them, for the trace.
template <class... Arguments>
struct ExportCall {
  const char* name;
  const char* argumentNames;  // "a, b, c", in the order of the arguments
  std::tuple<Arguments...> arguments;
};

template <class... Arguments>
ExportCall<Arguments...> Export(const char* name, const char* argumentNames, Arguments... arguments) {
  return {name, argumentNames, std::tuple<Arguments...>(arguments...)};
}

// The same, with the call traced when the trace is on; off, it costs one relaxed load.
template <class Body, class... Arguments>
int64_t Guarded(const ExportCall<Arguments...>& call, int64_t failure, Body body) noexcept {
  if (!trace::On(trace::Level::kCalls)) return Guarded(failure, body);
  std::optional<trace::CallRecord> record;
  std::apply([&](const auto&... arguments) {
    trace::BeginCall(record, "export", call.name, call.argumentNames, arguments...);
  }, call.arguments);
  const int64_t result = Guarded(failure, body);
  trace::FinishExport(record, result);
  return result;
}

}  // namespace core
