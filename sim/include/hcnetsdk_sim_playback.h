/*
 * Playback by time on the device simulator. NET_DVR_PlayBackByTime_V40 opens a session on a
 * channel of a logged-in device over a time span; NET_DVR_PlayBackControl_V40 steers it (1 start,
 * 3 pause, 4 resume, 5 slower, 6 faster, 26 set the time, 13 the position too) and
 * NET_DVR_PlayBackControl answers code 13 with the played share of the span in percent. Data reach
 * the session only through the callback set with NET_DVR_SetPlayDataCallBack; once
 * NET_DVR_StopPlayBack has returned successfully nothing more reaches it.
 *
 * A session does nothing by itself: tests set its position and deliver blocks by hand, or start
 * its stream. The stream sends a header block, then the committed H.264 sample (its NAL units as
 * data blocks, looped) at the sample's 15 frames/s times the session's speed, while the position
 * runs through the span at a compressed pace: at 1/1 the whole span lasts the wall time given to
 * sim_playback_stream, whatever its length in recorded time. The stream ends at 100.
 *
 * A span whose stop is not after its start is accepted; it has nothing to play. Handles are the
 * lowest ones free, so a stopped session's handle comes back; a handle is free once the stop of
 * its session has returned, not while that stop still waits for a delivery in flight.
 *
 * sim_reset and NET_DVR_Cleanup stop every session.
 */
#ifndef HCNETSDK_SIM_PLAYBACK_H
#define HCNETSDK_SIM_PLAYBACK_H

#include <stdint.h>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_search.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Vendor data types of playback blocks. */
#define SIM_PLAY_HEADER 1
#define SIM_PLAY_DATA 2
#define SIM_PLAY_AUDIO 3

/* The size of the header block a stream starts with. */
#define SIM_PLAY_HEADER_SIZE 40

/* Speed steps: 0 is 1/1, each code 6 one step up (x2), each code 5 one step down (/2). */
#define SIM_PLAY_MAX_STEP 4

typedef struct SimPlaybackState {
  int32_t loginId;
  int32_t channel;
  SimTime start;
  SimTime stop;
  uint64_t window;
  uint32_t streamType;
  int32_t open;      /* 1 until NET_DVR_StopPlayBack succeeded */
  int32_t started;   /* code 1 received */
  int32_t paused;    /* code 3 received and no code 1 or 4 since */
  int32_t speedStep; /* -SIM_PLAY_MAX_STEP to SIM_PLAY_MAX_STEP */
  uint32_t position; /* what code 13 answers */
  int32_t timeSet;   /* 1 once code 26 was received */
  SimTime lastSetTime;
  int32_t callbackSet;
  uint32_t user; /* the user value of the data callback */
  int32_t streaming; /* 1 while the stream runs */
  uint64_t headerBlocks; /* blocks that reached the callback */
  uint64_t dataBlocks;
  uint64_t dataBytes;
} SimPlaybackState;

/* The state of a session, also after it was stopped (until its handle is opened again or the
 * simulator reset). Returns 0, or -1 for a handle never opened. */
SIM_API int32_t sim_playback_state(int32_t handle, SimPlaybackState* state);
typedef void (*SimPlayDataCallback)(int32_t handle, uint32_t dataType, uint8_t* buffer, uint32_t size,
                                    uint32_t user);

/* The data callback and user value set for an open session (for benchmarks that call it
 * directly). Returns 0, or -1 when unknown or closed. */
SIM_API int32_t sim_playback_callback(int32_t handle, SimPlayDataCallback* callback, uint32_t* user);

/* Writes up to `capacity` open playback handles in ascending order; returns how many are open. */
SIM_API int32_t sim_playback_handles(int32_t* handles, int32_t capacity);

/* Sets what code 13 answers (any value, 200 too). Returns 0, or -1 for an unknown or closed session. */
SIM_API int32_t sim_playback_set_position(int32_t handle, uint32_t percent);

/* Sends one block of a vendor data type from a simulator thread and waits until the callback has
 * returned. Returns 1 when it reached a callback, 0 when the session has none, -1 for an unknown or
 * closed session. */
SIM_API int32_t sim_playback_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size);

/* Starts the session's stream; at 1/1 the span plays in `spanMilliseconds` of wall time. The
 * position moves only while the session is started and not paused. Returns 0, or -1 for an
 * unknown or closed session, a stream already running or a span below 1 ms. */
SIM_API int32_t sim_playback_stream(int32_t handle, int32_t spanMilliseconds);
/* Waits up to timeoutMs until the session's stream has ended. Returns 1 when it has. */
SIM_API int32_t sim_playback_wait_idle(int32_t handle, int32_t timeoutMs);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_PLAYBACK_H */
