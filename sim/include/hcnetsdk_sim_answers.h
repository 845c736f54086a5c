/*
 * Scripted answers of the device simulator: the next calls of a vendor operation answer with
 * bytes a test or a fuzzer chose, instead of what the simulated device would say. An answer
 * carries the operation's result and the bytes written into the record the caller passed, as far
 * as that record reaches; the rest of the record keeps what the caller put there.
 *
 * Operations that take scripted answers: "NET_DVR_FindNextFile_V30" (the file record, 188 bytes,
 * and the status), "NET_DVR_FindNextLog_V30" (the log record, 12072 bytes, and the status), "NET_DVR_GetDVRConfig:<command>" (the configuration record of one command and
 * the truth value; the returned size is the answer's length), "NET_DVR_GetDVRWorkState_V30" (the
 * disk part of the work state, 400 bytes) and "NET_DVR_GetAlarmOut_V30" (the 96 output states).
 * The call is journalled and its injected faults taken first, as always.
 *
 * Answers are taken in the order they were queued. sim_reset forgets them.
 */
#ifndef HCNETSDK_SIM_ANSWERS_H
#define HCNETSDK_SIM_ANSWERS_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Queues one answer of `operation`. `bytes` may be null when `size` is 0. */
SIM_API void sim_answer_next(const char* operation, int32_t result, const void* bytes, uint32_t size);
/* Answers still queued for `operation`. */
SIM_API int32_t sim_answers_left(const char* operation);
SIM_API void sim_answers_clear(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_ANSWERS_H */
