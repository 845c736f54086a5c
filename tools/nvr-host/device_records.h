// Host records of the device settings exports and their texts, shared by the demo and the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nvr_adapter.h"

namespace host {

// A name record with room for every channel of the device.
class ChannelNames {
 public:
  explicit ChannelNames(size_t channels)
      : words_(1 + channels * sizeof(ChannelNameEntry) / sizeof(uint64_t)), channels_(channels) {}

  ChannelNameRecord* Record() { return reinterpret_cast<ChannelNameRecord*>(words_.data()); }
  const ChannelNameEntry& Entry(size_t i) { return Record()->entries[0 + i]; }
  size_t Channels() const { return channels_; }

 private:
  std::vector<uint64_t> words_;  // keeps the record's 64-bit alignment
  size_t channels_;
};

// "+9:00" for a time zone index of the host's numbering; empty outside it.
std::string TimeZoneOffset(int64_t index);
constexpr int64_t kLastTimeZone = 32;

// What a disk's status byte says.
const char* DiskStateText(uint8_t status);

}  // namespace host
