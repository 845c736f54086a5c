/*
 * Device logs of the device simulator. Each device keeps a log of records that
 * NET_DVR_FindDVRLog_V30 / NET_DVR_FindNextLog_V30 / NET_DVR_FindLogClose_V30 search. A device is
 * named by its address and port, as at login.
 *
 * A search selects by mode: 0 every record, 1 by type, 2 by time, 3 by type and time. The time
 * range includes its ends; a major or minor type of 0 selects every type. The records are
 * answered in time order (records of the same time in the order they were added), then
 * SIM_LOG_NO_MORE for ever (SIM_LOG_NONE_FOUND when nothing matched).
 *
 * The default site gives the recorder a few hundred records of many types over the last seven
 * days, among them video losses and recoveries (major type 1, minor types 11 and 13) of device
 * channels 1 and 2. sim_reset forgets every log, open search and script; NET_DVR_Cleanup ends the
 * open searches only.
 */
#ifndef HCNETSDK_SIM_LOG_H
#define HCNETSDK_SIM_LOG_H

#include <stdint.h>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_search.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Answers of NET_DVR_FindNextLog_V30. */
#define SIM_LOG_FOUND 1000
#define SIM_LOG_NONE_FOUND 1001
#define SIM_LOG_SEARCHING 1002
#define SIM_LOG_NO_MORE 1003
#define SIM_LOG_FAILED 1004

/* The room for the information text in the vendor's log record. */
#define SIM_LOG_INFO_LEN 11840

typedef struct SimLogRecord {
  SimTime time;
  uint32_t majorType;
  uint32_t minorType;
  char user[16]; /* may fill all 16 bytes without a terminator */
  uint32_t channel;
  /* NUL-terminated, copied when the record is added; the first SIM_LOG_INFO_LEN bytes reach the
   * vendor record, without a terminator when the text fills them. Null: no text. */
  const char* info;
} SimLogRecord;

/* Adds a record to a device's log. Returns 0, or -1 for a null argument. */
SIM_API int32_t sim_add_log(const char* address, uint16_t port, const SimLogRecord* record);
/* Forgets every log, open log search and script. */
SIM_API void sim_clear_logs(void);
/* The number of records in a device's log. */
SIM_API int32_t sim_log_count(const char* address, uint16_t port);

/* Scripts what NET_DVR_FindNextLog_V30 answers, for every search until sim_log_script_clear:
 * `busyAnswers` times SIM_LOG_SEARCHING before each other answer (-1: SIM_LOG_SEARCHING for ever). */
SIM_API void sim_log_search_busy(int32_t busyAnswers);
/* Once a search has returned `records` records, every further answer is `status`
 * (SIM_LOG_FAILED, SIM_LOG_NONE_FOUND or any value at all). -1 records: never. */
SIM_API void sim_log_search_fail_after(int32_t records, int32_t status);
SIM_API void sim_log_script_clear(void);

/* Log searches opened and not yet closed. */
SIM_API int32_t sim_log_search_open_count(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_LOG_H */
