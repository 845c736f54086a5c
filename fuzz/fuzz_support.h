// What the fuzz targets share: a reader of the fuzzer's bytes and a plug-in started once, logged
// in to the simulator's default recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"

namespace fuzz {

// Hands out the input front to back; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  size_t Left() const { return Empty() ? 0 : size_ - offset_; }

  uint8_t Byte() {
    uint8_t value = 0;
    Bytes(&value, 1);
    return value;
  }
  uint32_t U32() {
    uint8_t bytes[4];
    Bytes(bytes, sizeof bytes);
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  }
  void Bytes(void* out, size_t count) {
    const size_t taken = count < Left() ? count : Left();
    if (taken > 0) std::memcpy(out, data_ + offset_, taken);
    if (count > taken) std::memset(static_cast<uint8_t*>(out) + taken, 0, count - taken);
    offset_ += count;
  }
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> bytes(Left());
    Bytes(bytes.data(), bytes.size());
    return bytes;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// A broken promise of the plug-in: libFuzzer keeps the input that caused it.
[[noreturn]] inline void Fault(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fault(what);
}

inline int64_t LoginTo(const SimDevice& device, int64_t hostDeviceId) {
  LoginRecord login{};
  login.port = device.port;
  std::memcpy(login.address, device.address, sizeof login.address - 1);
  std::memcpy(login.user, device.user, sizeof device.user);
  std::memcpy(login.password, device.password, sizeof device.password);
  const int64_t loginId = SDK_Login(hostDeviceId, &login, nullptr);
  if (loginId < 0) Fault("SDK_Login");
  return loginId;
}

// The plug-in, started once for the whole run and logged in to the default recorder as host
// device 1.
inline int64_t LoginId() {
  static const int64_t loginId = [] {
    sim_reset();
    sim_load_default_site();
    if (SDK_Init(nullptr, nullptr) != 0) Fault("SDK_Init");
    SimDevice device{};
    sim_default_device(&device);
    return LoginTo(device, 1);
  }();
  return loginId;
}

}  // namespace fuzz
