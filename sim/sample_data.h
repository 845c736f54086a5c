// The H.264 elementary stream (Annex B, 320x180, 15 frames/s, 4 s) that streaming devices send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

const uint8_t* SampleData();
size_t SampleSize();

// One unit of the sample as cut at its start codes.
struct Nal {
  size_t offset;
  size_t size;
  bool picture;  // a coded slice: one frame of the sample
};

// The sample cut at its start codes; the units put together again are the sample, byte for byte.
const std::vector<Nal>& SampleNals();

}  // namespace sim
