// The H.264 elementary stream (Annex B, 320x180, 15 frames/s, 4 s) that streaming devices send.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

const uint8_t* SampleData();
size_t SampleSize();

}  // namespace sim
