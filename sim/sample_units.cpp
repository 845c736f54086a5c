/*
 * Cuts the sample stream on first use into adjoining units, each running from its start code to
 * the next one or the end.
 */
#include "sample_data.h"

namespace sim {

namespace {

size_t StartCodeAt(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0) continue;
    // A zero before 00 00 01 belongs to a four-byte start code, so the cut moves back one byte.
    if (data[i + 2] == 1) return i > 0 && data[i - 1] == 0 ? i - 1 : i;
  }
  return size;
}

}  // namespace

const std::vector<Nal>& SampleNals() {
  static const std::vector<Nal> nals = [] {
    std::vector<Nal> cut;
    const uint8_t* data = SampleData();
    const size_t size = SampleSize();
    size_t begin = 0;
    while (begin < size) {
      const size_t payload = begin + (begin + 2 < size && data[begin + 2] == 1 ? 3 : 4);
      const size_t end = StartCodeAt(data, size, payload);
      const uint8_t type = payload < size ? static_cast<uint8_t>(data[payload] & 0x1F) : 0;
      // H.264 types 1 and 5 are non-IDR and IDR slices.
      cut.push_back(Nal{begin, end - begin, type == 1 || type == 5});
      begin = end;
    }
    return cut;
  }();
  return nals;
}

}  // namespace sim
