// Where a command's stream goes: the media callback counts the blocks, keeps the position reports
// and writes the data (not the device's stream header) to a file when one is given. It is called on
// vendor threads and on the plug-in's workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "session.h"

namespace host {

// Sees the stream data as it arrives, on the threads that deliver it, possibly several at once.
class StreamWatcher {
 public:
  virtual void OnStreamData(const uint8_t* data, uint64_t length) = 0;

 protected:
  ~StreamWatcher() = default;
};

class MediaSink {
 public:
  // Writes the data to `file` unless it is null; the file stays the caller's.
  explicit MediaSink(std::FILE* file) : file_(file) {}
  MediaSink(const MediaSink&) = delete;
  MediaSink& operator=(const MediaSink&) = delete;

  static int64_t OnMedia(int32_t kind, void* record, void* user);

  uint64_t Blocks() const { return blocks_.load(); }
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t Percent() const { return percent_.load(); }
  uint64_t TotalKiB() const { return totalKiB_.load(); }
  // Position and progress reports received.
  uint64_t Reports() const { return reports_.load(); }
  // Set before the stream opens; it then sees every data block (not the device's stream header).
  void Watch(StreamWatcher* watcher) { watcher_ = watcher; }
  // Once the stream has stopped: exit 1 when a write failed.
  void CheckWritten() const;

 private:
  // Counts a block; writes it too when `keep`.
  void Add(const uint8_t* data, uint64_t length, bool keep);

  std::FILE* file_;
  std::mutex lock_;
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> percent_{0};
  std::atomic<uint64_t> totalKiB_{0};
  std::atomic<uint64_t> reports_{0};
  StreamWatcher* watcher_ = nullptr;
  std::atomic<bool> writeFailed_{false};
};

}  // namespace host
