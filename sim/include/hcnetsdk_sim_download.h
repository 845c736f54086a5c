/*
 * Downloads on the device simulator. NET_DVR_GetFileByTime_V40 opens a transfer of the
 * recordings of a channel that overlap a span (each contributes the share of its bytes that lies
 * in the span) into the named file, rolling over to continuation files past the part limit: for
 * "<stem>.dat" they are "<stem>_1.dat", "<stem>_2.dat", ... NET_DVR_GetFileByName opens a transfer
 * of one recording, named as the record search gave it (a trailing "_size_<KiB>" is accepted),
 * into the named file, with no rollover. Both files are created when the transfer opens.
 *
 * NET_DVR_PlayBackControl_V40 steers a transfer by its handle: 1 start, 3 pause, 4 resume,
 * 13 the position in percent (4-byte output), 27 the total length in bytes (8-byte output).
 * "NET_DVR_PlayBackControl_V40:<code>" fails one code alone (sim_fail). A started transfer that
 * is not paused writes, at the rate set with sim_download_set_rate, a header block (type 1), the
 * recording data in blocks of type 2, and an audio block of type 3 after every 16th data block;
 * every block written also goes to the callback set with NET_DVR_SetPlayDataCallBack_V40, once it
 * is set. The data are the committed H.264 sample, looped. Once NET_DVR_StopGetFile has returned
 * successfully nothing more reaches the callback and nothing more is written.
 *
 * Handles start at SIM_DOWNLOAD_FIRST_HANDLE, clear of the playback handles; the lowest free one
 * is given, and a handle is free again only once its stop has returned. sim_reset and
 * NET_DVR_Cleanup stop every transfer; sim_reset also restores the rate and the part limit.
 */
#ifndef HCNETSDK_SIM_DOWNLOAD_H
#define HCNETSDK_SIM_DOWNLOAD_H

#include <stddef.h>
#include <stdint.h>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_search.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define SIM_ERROR_CREATE_FILE 34

#define SIM_DOWNLOAD_FIRST_HANDLE 4096
#define SIM_DOWNLOAD_DEFAULT_RATE (8u * 1024u * 1024u)        /* bytes per second */
#define SIM_DOWNLOAD_DEFAULT_PART_LIMIT (64u * 1024u * 1024u) /* bytes per file */
#define SIM_DOWNLOAD_BLOCK_SIZE (64u * 1024u)
#define SIM_DOWNLOAD_HEADER_SIZE 40
#define SIM_DOWNLOAD_AUDIO_SIZE 160

typedef struct SimDownloadState {
  int32_t loginId;
  int32_t byName;  /* 1: NET_DVR_GetFileByName, 0: NET_DVR_GetFileByTime_V40 */
  int32_t channel; /* by time: the condition's channel */
  SimTime start;   /* by time: the condition's span */
  SimTime stop;
  uint32_t downloadMode; /* by time: byte 87 of the condition */
  uint32_t streamType;   /* by time: byte 53 of the condition */
  char deviceFile[256];  /* by name: the name received */
  char savedFile[512];   /* the file named by the caller (the first part) */
  int32_t open;          /* 1 until NET_DVR_StopGetFile succeeded */
  int32_t started;       /* code 1 received */
  int32_t paused;
  int32_t callbackSet;
  uint64_t user;          /* the user value of the data callback */
  uint64_t totalBytes;    /* what code 27 answers */
  uint64_t writtenBytes;  /* recording data written so far (type 2 blocks) */
  int32_t finished;       /* all of totalBytes written */
  int32_t held;           /* code 13 answers heldPercent (sim_download_hold) */
  uint32_t heldPercent;
  int32_t parts;          /* files written: the first and its continuation files */
  uint64_t blocksToCallback[4]; /* blocks that reached the callback, by type 1 to 3 (index 0: others) */
  uint64_t streamChecksum; /* FNV-1a (64-bit) over the bytes of the type 1 and 2 blocks that reached the callback */
} SimDownloadState;

/* The state of a transfer, also after it was stopped (until its handle is given again or the
 * simulator reset). Returns 0, or -1 for a handle never given. */
SIM_API int32_t sim_download_state(int32_t handle, SimDownloadState* state);
/* Writes up to `capacity` open download handles in ascending order; returns how many are open. */
SIM_API int32_t sim_download_handles(int32_t* handles, int32_t capacity);
/* Bytes per second that started transfers write by themselves; 0: nothing moves but by hand. */
SIM_API void sim_download_set_rate(uint32_t bytesPerSecond);
/* The size past which a download by time rolls over to its next continuation file. */
SIM_API void sim_download_set_part_limit(uint64_t bytes);
/* The next transfer opened gets this handle (it may be one in use). */
SIM_API void sim_download_force_next_handle(int32_t handle);
/* From now on code 13 answers `percent` (any value), whatever the transfer has written. Returns 0,
 * or -1 for an unknown or closed transfer. */
SIM_API int32_t sim_download_hold(int32_t handle, uint32_t percent);
/* Writes one block of a vendor data type to the transfer's file and sends it to the callback from a
 * simulator thread; waits until the callback has returned. Returns 1 when it reached a callback, 0
 * when there is none, -1 for an unknown or closed transfer. */
SIM_API int32_t sim_download_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size);
/* Waits up to timeoutMs until the transfer has written all its data. Returns 1 when it has. */
SIM_API int32_t sim_download_wait_finished(int32_t handle, int32_t timeoutMs);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_DOWNLOAD_H */
