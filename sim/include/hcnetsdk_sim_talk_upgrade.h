/*
 * Voice talk and firmware upgrade on the device simulator.
 *
 * Talk: NET_DVR_GetDVRConfig command 1058 answers a device's audio compression record (8 bytes:
 * encoding type, sampling-rate code, bit-rate code, four reserved bytes, support flags) for any
 * channel of the device. NET_DVR_StartVoiceCom_V30 opens a voice session on a channel of a
 * logged-in device under the lowest handle not open (0 first), NET_DVR_SetVoiceComClientVolume
 * sets its client volume and NET_DVR_StopVoiceCom closes it. A session's voice data reach its
 * callback only through sim_talk_deliver.
 *
 * Upgrade: NET_DVR_Upgrade reads the whole firmware file (a missing, unreadable or empty file
 * fails with SIM_ERROR_FILE) and starts an upgrade under the lowest handle from 1 that is not
 * open. The upgrade follows the plan in force when it started: its state is SIM_UPGRADE_RUNNING
 * while its progress climbs from 0 to the plan's final progress over the plan's duration, then it
 * stays in the plan's final state for good. NET_DVR_GetUpgradeState answers the state (-1 for an
 * unknown or closed handle), NET_DVR_GetUpgradeProgress the progress (-1 likewise), and
 * NET_DVR_CloseUpgradeHandle closes the handle.
 *
 * A device is named by its address and port, as at login. sim_reset and NET_DVR_Cleanup close
 * every voice session and upgrade; sim_reset also forgets the audio settings and the plan.
 */
#ifndef HCNETSDK_SIM_TALK_UPGRADE_H
#define HCNETSDK_SIM_TALK_UPGRADE_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The firmware file cannot be opened or read, or is empty. */
#define SIM_ERROR_FILE 35

/* Vendor upgrade states. */
#define SIM_UPGRADE_SUCCEEDED 1
#define SIM_UPGRADE_RUNNING 2
#define SIM_UPGRADE_FAILED 3
#define SIM_UPGRADE_NETWORK_LOST 4
#define SIM_UPGRADE_LANGUAGE_MISMATCH 5

/* Without a record of its own, a device answers encoding type 1, sampling-rate code 0 and
 * bit-rate code 4, with the returned size 8. */
#define SIM_AUDIO_RECORD_SIZE 8

/* Sets the audio compression record a device answers, and the size that NET_DVR_GetDVRConfig
 * says it returned (8 for a well-formed answer). Returns 0, or -1 for a null argument. */
SIM_API int32_t sim_talk_set_audio(const char* address, uint16_t port, const uint8_t record[SIM_AUDIO_RECORD_SIZE],
                                   uint32_t returnedSize);

typedef void (*SimVoiceCallback)(int32_t handle, char* buffer, uint32_t size, uint8_t audioFlag, void* user);

typedef struct SimTalkSession {
  int32_t loginId;
  uint32_t channel;
  int32_t wantUnencoded; /* the flag given at start */
  int32_t callbackSet;
  void* user;
  int32_t volume; /* -1 until NET_DVR_SetVoiceComClientVolume */
  int32_t open;   /* 1 until NET_DVR_StopVoiceCom succeeded */
} SimTalkSession;

/* A voice session, also after it was stopped (until its handle is opened again, NET_DVR_Cleanup
 * or sim_reset). Returns 0, or -1 for a handle never opened. */
SIM_API int32_t sim_talk_session(int32_t handle, SimTalkSession* session);
SIM_API int32_t sim_talk_open_count(void);
/* Sends one block of voice data from a simulator thread and waits until the callback has
 * returned. Returns 1 when it reached a callback, 0 when the session has none, -1 for an unknown
 * or closed session. */
SIM_API int32_t sim_talk_deliver(int32_t handle, const void* data, uint32_t size);

typedef struct SimUpgradePlan {
  int32_t durationMs;    /* from the start to the final state; 0 or less: final at once */
  int32_t finalState;    /* SIM_UPGRADE_SUCCEEDED or any failure state */
  int32_t finalProgress; /* 100 for a success; where a failure stopped */
} SimUpgradePlan;

/* The plan of upgrades started from now on; null restores the default, a success after 3000 ms. */
SIM_API void sim_upgrade_set_plan(const SimUpgradePlan* plan);
/* Freezes what an upgrade answers from now on. Returns 0, or -1 for an unknown or closed handle. */
SIM_API int32_t sim_upgrade_pin(int32_t handle, int32_t state, int32_t progress);
/* The next successful NET_DVR_Upgrade returns this handle, whatever it is (0 too); an open
 * upgrade under it is replaced. */
SIM_API void sim_upgrade_force_next_handle(int32_t handle);

/* Called on the caller's thread, with no simulator lock held, each time NET_DVR_GetUpgradeProgress
 * has worked out its answer and before it returns it; null removes the hook (a call already under
 * way runs to its end). */
typedef void (*SimUpgradeQueryHook)(int32_t handle, void* user);
SIM_API void sim_upgrade_after_progress_query(SimUpgradeQueryHook hook, void* user);

typedef struct SimUpgradeState {
  int32_t loginId;
  int32_t open;     /* 1 until NET_DVR_CloseUpgradeHandle succeeded */
  int32_t state;    /* what NET_DVR_GetUpgradeState answers now */
  int32_t progress; /* what NET_DVR_GetUpgradeProgress answers now */
  uint64_t fileSize;
  uint64_t fileChecksum; /* FNV-1a 64 of the file's bytes (see sim_fnv1a64) */
  uint64_t stateQueries; /* NET_DVR_GetUpgradeState calls answered for this upgrade */
  uint64_t progressQueries;
} SimUpgradeState;

/* An upgrade, also after it was closed (until its handle is opened again, NET_DVR_Cleanup or
 * sim_reset). Returns 0, or -1 for a handle never opened. */
SIM_API int32_t sim_upgrade_state(int32_t handle, SimUpgradeState* state);
SIM_API int32_t sim_upgrade_open_count(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_TALK_UPGRADE_H */
