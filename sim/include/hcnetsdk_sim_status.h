/*
 * Status, maintenance and configuration of the simulated devices: disks, alarm outputs, which
 * channels are enabled, restarts and factory resets, pictures, and the weekly recording schedule
 * of each channel. A device is named by its address and port, as at login; its state is made on
 * first use from its SimDevice: `diskCount` healthy disks, every alarm output off, every channel
 * enabled and every channel recording around the clock (days 0 to 4: type 0 at night, type 4 by
 * day and type 1 in the evening; days 5 and 6: type 0 all day). sim_reset forgets it all.
 *
 * Vendor operations served: NET_DVR_GetDVRWorkState_V30, NET_DVR_GetAlarmOut_V30,
 * NET_DVR_SetAlarmOut, NET_DVR_RebootDVR, NET_DVR_CapturePicture (writes the sample JPEG to the
 * path, for an open live stream), NET_DVR_CaptureJPEGPicture_NEW (returns the sample JPEG),
 * configuration commands 1008 / 1009 (recording schedule of a channel) and remote-control command
 * 3420 (factory reset); the IP channel configuration (1062) is served with the device settings of
 * hcnetsdk_sim_config.h. Each can be made to fail with sim_fail.
 */
#ifndef HCNETSDK_SIM_STATUS_H
#define HCNETSDK_SIM_STATUS_H

#include <stdint.h>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_config.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* The answer of NET_DVR_CaptureJPEGPicture_NEW when the picture does not fit the buffer. */
#define SIM_ERROR_BUFFER_SMALL 43

#define SIM_MAX_DISKS 33
#define SIM_ALARM_OUTPUTS 96
#define SIM_RECORD_CONFIG_SIZE 2620

typedef struct SimDisk {
  uint32_t capacity;  /* MiB; 0 ends the device's list */
  uint32_t freeSpace; /* MiB */
  uint32_t status;    /* the device's status word */
} SimDisk;

/* Replaces a device's disks (at most 33). Returns 0, or -1 for a bad argument. */
SIM_API int32_t sim_set_disks(const char* address, uint16_t port, const SimDisk* disks, int32_t count);

/* The state byte of alarm output `output` (0 to 95), or -1 for a bad argument. */
SIM_API int32_t sim_alarm_output(const char* address, uint16_t port, int32_t output);
SIM_API int32_t sim_set_alarm_output(const char* address, uint16_t port, int32_t output, uint8_t state);

/* Which channels are enabled (command 1062): sim_set_analog_channel_enabled and
 * sim_set_ip_channel_enabled in hcnetsdk_sim_config.h. */

/* How often a device was restarted and reset to its factory settings. */
SIM_API int32_t sim_reboot_count(const char* address, uint16_t port);
SIM_API int32_t sim_factory_reset_count(const char* address, uint16_t port);

/* The JPEG picture that the devices take. */
SIM_API const uint8_t* sim_snapshot_jpeg(uint32_t* size);

/* The vendor recording configuration (2620 bytes) of a device channel (a vendor channel number),
 * read or replaced byte for byte. Returns 0, or -1 for a bad argument. */
SIM_API int32_t sim_record_config(const char* address, uint16_t port, int32_t channel, void* record, uint32_t size);
SIM_API int32_t sim_set_record_config(const char* address, uint16_t port, int32_t channel, const void* record,
                                      uint32_t size);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_STATUS_H */
