// How the trace writes the arguments of export and vendor calls: integers as numbers, pointers as
// null or "set", texts as text, the host's input records by their meaningful fields, and every
// password as "given" or "empty" only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/trace_json.h"
#include "nvr_adapter.h"

namespace trace {

// A text the callee reads no further than `bound` bytes (or to its terminator).
struct Text {
  const char* text;
  size_t bound;
};

// A secret: only whether it was given reaches the trace.
struct Secret {
  const char* text;
  size_t bound;
};

// Texts given without a width (file paths) are read up to this many bytes.
constexpr size_t kUnboundedTextLimit = 1024;

template <class Value>
std::enable_if_t<std::is_integral_v<Value> || std::is_enum_v<Value>> Encode(JsonWriter& json, Value value) {
  if constexpr (std::is_same_v<Value, bool>) {
    json.Bool(value);
  } else if constexpr (std::is_enum_v<Value>) {
    json.Int(static_cast<int64_t>(value));
  } else if constexpr (std::is_signed_v<Value>) {
    json.Int(value);
  } else {
    json.Unsigned(value);
  }
}

void Encode(JsonWriter& json, const void* pointer);
template <class Result, class... Parameters>
void Encode(JsonWriter& json, Result (*function)(Parameters...)) {
  Encode(json, reinterpret_cast<const void*>(function));
}
// A writable buffer is one the callee fills: only whether it was given.
void Encode(JsonWriter& json, char* buffer);
void Encode(JsonWriter& json, const char* text);
void Encode(JsonWriter& json, Text text);
void Encode(JsonWriter& json, Secret secret);
void Encode(JsonWriter& json, const LoginRecord* login);
void Encode(JsonWriter& json, const HostTime* time);
void Encode(JsonWriter& json, const IvaListenParams* params);
void Encode(JsonWriter& json, const RecordFileEntry* entry);
void Encode(JsonWriter& json, const LogQuery* query);
void Encode(JsonWriter& json, const TimeZoneRecord* record);
void Encode(JsonWriter& json, const SnapshotRequest* request);

// The next name of a list "a, b, c" or "(a, b, c)", taken off the front of `names`.
std::string_view NextName(std::string_view& names);
// True for an argument named as a password: its text never reaches the trace.
bool IsSecretName(std::string_view name);

template <class Value>
void EncodeArgument(JsonWriter& json, std::string_view name, const Value& value) {
  json.Key(name);
  if constexpr (std::is_same_v<Value, const char*>) {
    if (IsSecretName(name)) return Encode(json, Secret{value, kUnboundedTextLimit});
  }
  Encode(json, value);
}

// Writes the arguments as members named from `names`, in order.
template <class... Arguments>
void EncodeArguments(JsonWriter& json, [[maybe_unused]] std::string_view names, const Arguments&... arguments) {
  (EncodeArgument(json, NextName(names), arguments), ...);
}

}  // namespace trace
