/*
 * Sites described in a file. When the variable NVR_SIM_SITE names a JSON file, every
 * NET_DVR_Init puts that site in place of the devices before (their recordings, logs, settings
 * and PTZ heads start afresh) and starts its timeline of faults and alarms from 0; NET_DVR_Cleanup
 * and sim_reset end the timeline. A file with a mistake makes NET_DVR_Init fail with
 * SIM_ERROR_PARAMETER, after writing "device simulator: site refused: <file>:<line>:<column>:
 * <what is wrong>" to standard error. Without the variable the default site stays as it is.
 * sim/sites/README.md describes the file.
 *
 * While a site runs, the faults active at the moment of a call decide it: a call on an offline
 * device (a login to its address, or any call of one of its sessions but the logout) fails with
 * SIM_ERROR_NETWORK; a refusal fails the operation it names with its error; a slow device answers
 * each call after the delay. Live streams and playbacks of an offline device, and streams of a
 * stalled channel, send nothing until the fault ends: a block due meanwhile waits. When a device
 * goes offline, the exception callback is called for each of its sessions with 0x8000 and for each
 * live stream of them with 0x8002, from the timeline's thread. The live streams of a device with
 * "media": "sample" pump the sample by themselves (sim_live_stream_sample leaves them be), and its
 * playbacks stream from their opening (sim_playback_stream then returns -1).
 */
#ifndef HCNETSDK_SIM_SITE_H
#define HCNETSDK_SIM_SITE_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* What was wrong with the last site file refused, as written to standard error without the
 * prefix (empty when none was). Returns the full length; the text is cut to the capacity. */
SIM_API int32_t sim_site_error(char* out, int32_t capacity);

/* With `on` non-zero, the next site loaded runs on a test clock that stands at 0 until
 * sim_site_advance moves it. Off again after sim_reset. */
SIM_API void sim_site_test_clock(int32_t on);
/* Moves the test clock on and waits until the timeline has acted on every edge up to the new time
 * (exceptions raised, clocks jumped, alarms sent). Returns 0, or -1 without a site on the test clock. */
SIM_API int32_t sim_site_advance(int64_t milliseconds);
/* The site's time in milliseconds, or -1 without a running site. */
SIM_API int64_t sim_site_time(void);
/* Calls held back by a slow device at this moment. */
SIM_API int32_t sim_site_waiting_calls(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_SITE_H */
