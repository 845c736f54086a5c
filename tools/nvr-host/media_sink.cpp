/*
 * Sorts each media record by its kind. Stream data goes to Add, which hands it to the watcher,
 * writes it to the file and counts it, while position records overwrite the stored percentage and
 * raise the report count. OnMedia is static and gets its sink back from the user pointer it was
 * registered with. A failed write only sets an atomic flag on the delivering thread; CheckWritten
 * reports it once the stream has stopped.
 */
#include "media_sink.h"

namespace host {

namespace {

enum MediaKind : int32_t {
  kLiveData = 1,
  kPlaybackData = 2,
  kPlaybackPosition = 3,
  kDownloadData = 4,
  kDownloadPosition = 5
};
constexpr uint32_t kLiveHeader = 1;

}  // namespace

void MediaSink::CheckWritten() const {
  if (writeFailed_.load()) Fail(kExitFailure, "a write to the output file failed");
}

int64_t MediaSink::OnMedia(int32_t kind, void* record, void* user) {
  if (record == nullptr || user == nullptr) return 0;
  auto* sink = static_cast<MediaSink*>(user);
  switch (kind) {
    case kLiveData: {
      const auto* live = static_cast<const LiveDataRecord*>(record);
      // The stream header still adds to the block and byte counts, though it is neither watched
      // nor written.
      sink->Add(live->data, live->length, live->dataType != kLiveHeader);
      break;
    }
    case kPlaybackData:
    case kDownloadData: {
      const auto* block = static_cast<const MediaDataRecord*>(record);
      sink->Add(block->data, block->length, true);
      break;
    }
    case kPlaybackPosition:
      sink->percent_.store(static_cast<const PlaybackPosRecord*>(record)->percent);
      ++sink->reports_;
      break;
    case kDownloadPosition: {
      const auto* position = static_cast<const DownloadPosRecord*>(record);
      // Scales the percent to a share of fullScale: 50 with a fullScale of 200 gives 50 * 100 /
      // 200 = 25. A fullScale of 0 gives 0 instead of a division by zero.
      sink->percent_.store(position->fullScale > 0 ? position->percent * 100 / position->fullScale : 0);
      sink->totalKiB_.store(position->totalKiB);
      ++sink->reports_;
      break;
    }
    default: break;
  }
  return 0;
}

void MediaSink::Add(const uint8_t* data, uint64_t length, bool keep) {
  if (keep && watcher_ != nullptr) watcher_->OnStreamData(data, length);
  if (keep && file_ != nullptr) {
    // Keeps blocks that arrive on several threads from overlapping in the file; the counters are
    // atomic and need no lock.
    std::lock_guard<std::mutex> guard(lock_);
    if (std::fwrite(data, 1, static_cast<size_t>(length), file_) != length) writeFailed_.store(true);
  }
  ++blocks_;
  bytes_ += length;
}

}  // namespace host
