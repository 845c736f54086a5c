#pragma once

#include <cstdint>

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

}  // namespace core
