/*
 * Live streams of the device simulator. A stream opened with NET_DVR_RealPlay_V40 receives data
 * only through the data callback set for it (in NET_DVR_RealPlay_V40 or NET_DVR_SetRealDataCallBack);
 * these functions make the simulated device send it. Every delivery to a stream is fenced by
 * NET_DVR_StopRealPlay: once that has returned successfully, nothing more reaches the stream's
 * callback. A block counts as sent when the callback has returned; blocks sent to a stream
 * without a callback are not counted.
 *
 * Blocks that these functions number (bursts and feeds) carry the sender's index (u32, little
 * endian) at offset 0 and its sequence number (u32, from 0) at offset 4, when they have room.
 */
#ifndef HCNETSDK_SIM_LIVE_H
#define HCNETSDK_SIM_LIVE_H

#include <stddef.h>
#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Vendor data types of live blocks. */
#define SIM_LIVE_HEADER 1
#define SIM_LIVE_DATA 2
#define SIM_LIVE_AUDIO 3

/* The size of the stream header block that the sample stream starts with. */
#define SIM_LIVE_HEADER_SIZE 40

typedef void (*SimDataCallback)(int32_t handle, uint32_t dataType, uint8_t* buffer, uint32_t size,
                                uint32_t user);

/* What a stream has sent so far. Audio blocks are counted apart; every other type is header (1)
 * or data (all the rest), which is what a host receives. The checksums are FNV-1a 64 over the
 * bytes in sending order, a stream with several senders at once has no defined order. */
typedef struct SimLiveStats {
  uint64_t headerBlocks;
  uint64_t headerBytes;
  uint64_t dataBlocks;
  uint64_t dataBytes;
  uint64_t audioBlocks;
  uint64_t audioBytes;
  uint64_t checksum;     /* header and data blocks */
  uint64_t dataChecksum; /* data blocks only */
  int32_t open;          /* 1 until NET_DVR_StopRealPlay succeeded */
  int32_t sending;       /* 1 while a sample pump or a feed runs */
} SimLiveStats;

/* One sender of sim_live_deliver_bursts: `blocks` numbered blocks of `size` bytes and `dataType`
 * to stream `handle`. */
typedef struct SimLiveBurst {
  int32_t handle;
  uint32_t dataType;
  uint32_t size;
  int32_t blocks;
} SimLiveBurst;

/* Sends one block from a simulator thread and waits until the callback has returned. Returns 1
 * when it reached a callback, 0 when the stream has none, -1 for an unknown or closed stream. */
SIM_API int32_t sim_live_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size);
/* The same on the calling thread (for benchmarks). */
SIM_API int32_t sim_live_deliver_here(int32_t handle, uint32_t dataType, const void* data, uint32_t size);

/* Starts one simulator thread per burst, lets them all go at once and waits for them. Returns the
 * number of blocks that reached a callback, or -1 for a null array or a negative count. */
SIM_API int64_t sim_live_deliver_bursts(const SimLiveBurst* bursts, int32_t count);

/* Starts `senders` simulator threads that send numbered blocks of `size` bytes and `dataType` to
 * the stream until it is stopped. Returns 0, or -1 for an unknown stream or no senders. */
SIM_API int32_t sim_live_feed(int32_t handle, uint32_t dataType, uint32_t size, int32_t senders);

/* Streams the committed H.264 sample (Annex B, 320x180, 15 frames/s, 4 s) to the stream: one
 * header block of SIM_LIVE_HEADER_SIZE bytes, then the sample cut into NAL units as data blocks
 * with an audio block after every fifth frame, `loops` times over. Paced at 15 frames/s when
 * `realTime` is non-zero, else as fast as the callback takes them. Returns 0 or -1. */
SIM_API int32_t sim_live_stream_sample(int32_t handle, int32_t loops, int32_t realTime);
/* Waits up to timeoutMs until the stream's pump and feeds have ended. Returns 1 when they have. */
SIM_API int32_t sim_live_wait_idle(int32_t handle, int32_t timeoutMs);

/* Whether NET_DVR_RealPlay_V40 hands out the lowest free handle, as devices do (the default, and
 * again after a reset), or a new one every time, so that statistics stay with their stream. A
 * handle is free once the stop of its stream has returned, not while that stop still waits for a
 * delivery in flight. */
SIM_API void sim_live_reuse_handles(int32_t reuse);

/* The sample the pump sends, for comparison. */
SIM_API const uint8_t* sim_live_sample(uint32_t* size);

/* Statistics of a stream, also after it was stopped (until its handle is opened again or the
 * simulator reset). Returns 0, or -1 for a handle never opened. */
SIM_API int32_t sim_live_stats(int32_t handle, SimLiveStats* stats);

/* The data callback and user value set for an open stream. Returns 0, or -1 when unknown. */
SIM_API int32_t sim_live_callback(int32_t handle, SimDataCallback* callback, uint32_t* user);

/* Writes up to `capacity` open live handles in ascending order; returns how many are open. */
SIM_API int32_t sim_live_handles(int32_t* handles, int32_t capacity);

/* FNV-1a 64: start with SIM_FNV_OFFSET and chain blocks through `hash`. */
#define SIM_FNV_OFFSET 14695981039346656037ull
static inline uint64_t sim_fnv1a64(uint64_t hash, const void* data, size_t size) {
  const uint8_t* bytes = (const uint8_t*)data;
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_LIVE_H */
