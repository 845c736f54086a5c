// Helpers for suites that check host records byte by byte and fill the simulator's text fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "sim_client.hpp"

namespace nvrtest {

// What the plug-in must not write is filled with this first.
constexpr unsigned char kUntouched = 0xAB;

template <class T>
T Untouched() {
  T value;
  std::memset(&value, kUntouched, sizeof value);
  return value;
}

inline bool IsUntouched(const void* bytes, size_t size) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  return std::all_of(begin, begin + size, [](unsigned char byte) { return byte == kUntouched; });
}

// Zero-pads; a text as long as the field fills it without terminator.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// The text of a field read no further than its width.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

inline size_t CallCount(const char* operation) { return simclient::Calls(operation).size(); }

}  // namespace nvrtest
