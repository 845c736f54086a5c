// The lock of one registry shard: the slim reader/writer lock, with a fast way in for readers.
//
// A reader that meets no writer counts itself in the shard's own reader count, one atomic add on
// the shard's cache line, and calls nothing; a reader that meets a writer waits on the slim lock
// as any reader would. A writer takes the slim lock exclusively, raises its flag, so that readers
// coming after it queue on the slim lock behind it, and waits for the fast readers already inside,
// which hold the shard for a lookup only, never across a callback or a vendor call. So a flood of
// data blocks never starves a start or a stop, and blocks of different shards share no write.
#pragma once

#include <atomic>
#include <thread>

#include "core/platform.h"

namespace core {

class ShardLock {
 public:
  // Runs read() with the shard held for reading and returns its result.
  template <class Read>
  auto Reading(Read read) const {
    // The reader counts itself before it looks at the flag, and the writer raises the flag before
    // it looks at the count (all sequentially consistent): either the reader sees the writer and
    // takes the slow way, or the writer sees the reader and waits for it.
    {
      const Counted inside{readers_};
      if (!writer_.load()) return read();
    }
    platform::SharedGuard guard(slim_);
    return read();
  }

  // Runs write() with the shard held exclusively.
  template <class Write>
  void Writing(Write write) {
    platform::ExclusiveGuard guard(slim_);
    const Raised raised{writer_};
    while (readers_.load() != 0) std::this_thread::yield();
    write();
  }

 private:
  // Undone also when the work under them throws.
  struct Counted {
    explicit Counted(std::atomic<int64_t>& count) : count_(count) { count_.fetch_add(1); }
    ~Counted() { count_.fetch_sub(1); }
    std::atomic<int64_t>& count_;
  };
  struct Raised {
    explicit Raised(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
    ~Raised() { flag_.store(false); }
    std::atomic<bool>& flag_;
  };

  mutable platform::SrwLock slim_;
  mutable std::atomic<int64_t> readers_{0};
  std::atomic<bool> writer_{false};
};

}  // namespace core
