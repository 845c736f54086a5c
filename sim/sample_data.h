// The sample files compiled into the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// The H.264 elementary stream (Annex B, 320x180, 15 frames/s, 4 s) that streaming devices send.
const uint8_t* SampleData();
size_t SampleSize();

// The JPEG picture (64x48, baseline) that cameras take.
const uint8_t* SnapshotData();
size_t SnapshotSize();

// One unit of the sample as cut at its start codes.
struct Nal {
  size_t offset;
  size_t size;
  bool picture;  // a coded slice: one frame of the sample
};

// The sample cut at its start codes; the units put together again are the sample, byte for byte.
const std::vector<Nal>& SampleNals();

}  // namespace sim
