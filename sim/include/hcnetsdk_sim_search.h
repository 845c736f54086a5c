/*
 * Recordings of the device simulator. Each device channel has a catalogue of recordings that
 * NET_DVR_FindFile_V40 / NET_DVR_FindNextFile_V30 search and that NET_DVR_GetDeviceConfig
 * (command 6164, monthly record distribution) summarises. A device is named by its address and
 * port, as at login.
 *
 * A search matches the recordings of the condition's channel that overlap its time range (ends
 * included), of its file type (255: any) and, when the condition asks for a card number, of that
 * card number. The stream type of the condition is journalled but selects nothing: every
 * recording is found on every stream.
 *
 * The default site gives the recorder's channels recordings over the last seven days, today's up
 * to the present time. sim_reset and NET_DVR_Cleanup forget every recording, open search and
 * script; sim_load_default_site brings the default site's recordings back.
 */
#ifndef HCNETSDK_SIM_SEARCH_H
#define HCNETSDK_SIM_SEARCH_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Vendor file types of recordings. */
#define SIM_FILE_SCHEDULED 0
#define SIM_FILE_MOTION 1
#define SIM_FILE_ALARM 2
#define SIM_FILE_ALARM_OR_MOTION 3
#define SIM_FILE_ALARM_AND_MOTION 4

/* Statuses of NET_DVR_FindNextFile_V30. */
#define SIM_FIND_FILE 1000
#define SIM_FIND_NO_FILE 1001
#define SIM_FIND_RUNNING 1002
#define SIM_FIND_NO_MORE 1003
#define SIM_FIND_EXCEPTION 1004

typedef struct SimTime {
  uint32_t year, month, day, hour, minute, second;
} SimTime;

typedef struct SimRecording {
  char name[100]; /* may fill all 100 bytes without a terminator */
  SimTime start;
  SimTime stop;
  uint32_t sizeBytes;
  uint8_t fileType; /* SIM_FILE_... or any other vendor code */
  uint8_t locked;
  uint8_t cardNumber[32]; /* all zero: no card number */
} SimRecording;

/* Adds a recording to a device channel (a vendor channel number). Returns 0, or -1 for a null
 * argument. */
SIM_API int32_t sim_add_recording(const char* address, uint16_t port, int32_t channel, const SimRecording* recording);
/* Forgets every recording, open search and script. */
SIM_API void sim_clear_recordings(void);
/* The number of recordings of a device channel. */
SIM_API int32_t sim_recording_count(const char* address, uint16_t port, int32_t channel);

/* Scripts what NET_DVR_FindNextFile_V30 answers, for every search until sim_search_script_clear:
 * `busyAnswers` times SIM_FIND_RUNNING before each other answer (-1: SIM_FIND_RUNNING forever). */
SIM_API void sim_search_busy(int32_t busyAnswers);
/* SIM_FIND_RUNNING for `milliseconds` before each other answer. */
SIM_API void sim_search_busy_for(int32_t milliseconds);
/* Once a search has returned `records` file records, every further answer is `status`
 * (SIM_FIND_EXCEPTION, or any value at all). -1 records: never. */
SIM_API void sim_search_fail_after(int32_t records, int32_t status);
SIM_API void sim_search_script_clear(void);

/* Searches opened and not yet closed. */
SIM_API int32_t sim_search_open_count(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_SEARCH_H */
