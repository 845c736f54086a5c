/*
 * Device settings of the simulator: what NET_DVR_GetDVRConfig / NET_DVR_SetDVRConfig read and
 * write for identity (command 1100), network (102), attached IP cameras and IP channels (1062, one
 * group of 64 per channel argument), the extended configuration text (1114), channel names (6179,
 * and 1002 / 1003 for read-modify-write), the clock (118 / 119) and network time with the UTC
 * offset (224). A device is named by its address and port, as at login.
 *
 * Each device starts with settings made from its SimDevice: serial number, alarm counts and
 * analog channel count as at login, device class = deviceType, its address as IP address, HTTP
 * port 80, the clock standing at 2026-12-22 08:00:00, network time from pool.ntp.org at UTC+8,
 * channels named "Camera NN" after their device channel number, every channel enabled and one
 * enabled IP camera per IP channel (at 192.168.1.101 upward, with the device's own user name and
 * password). The clock does not run: it stays at what was last set. The records' leading size
 * fields (all but 118 / 119 and 224) must hold the record's size, and a 1003 write must bring
 * back the settings that 1002 gave besides the name; otherwise the call fails with
 * SIM_ERROR_PARAMETER. A channel argument that names no channel (for 1062: no group) fails with
 * SIM_ERROR_CHANNEL. Each command can be made to fail with sim_fail("NET_DVR_GetDVRConfig:<command>",
 * ...), and one IP channel group alone with sim_fail("NET_DVR_GetDVRConfig:1062:<group>", ...).
 * sim_reset forgets every setting.
 */
#ifndef HCNETSDK_SIM_CONFIG_H
#define HCNETSDK_SIM_CONFIG_H

#include <stdint.h>

#include "hcnetsdk_sim.h"
#include "hcnetsdk_sim_search.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* Text fields may fill their whole width without a terminator, as on the device. */
typedef struct SimDeviceConfig {
  /* command 1100 */
  char serialNumber[48];
  uint32_t softwareVersion;
  uint8_t alarmInputCount;
  uint8_t alarmOutputCount;
  uint8_t analogChannelCount;
  char deviceTypeName[24];
  uint16_t deviceClass;
  /* command 102 */
  char ipAddress[16];
  char subnetMask[16];
  char gateway[16];
  uint8_t macAddress[6];
  uint16_t httpPort;
  /* command 1114 */
  char extraText[32];
  /* commands 118 / 119 */
  SimTime clock;
  /* command 224 */
  char ntpServer[64];
  uint16_t ntpInterval;
  uint8_t ntpEnabled;
  int8_t utcHours;
  int8_t utcMinutes;
  uint16_t ntpPort;
} SimDeviceConfig;

/* An IP camera attached to a recorder (command 1062). */
typedef struct SimIpDevice {
  uint8_t enabled;
  char user[32];
  char password[16];
  char address[16];
  uint16_t port;
} SimIpDevice;

/* Each returns 0, or -1 for a null argument, an unknown device or a value out of range. */
SIM_API int32_t sim_get_device_config(const char* address, uint16_t port, SimDeviceConfig* config);
SIM_API int32_t sim_set_device_config(const char* address, uint16_t port, const SimDeviceConfig* config);

/* Channel names by device channel number; a name is at most 32 bytes (no terminator at 32). */
SIM_API int32_t sim_get_channel_name(const char* address, uint16_t port, int32_t channel, char name[32]);
SIM_API int32_t sim_set_channel_name(const char* address, uint16_t port, int32_t channel, const char* name);

/* Enabled flags of IP channels (0 for the first IP channel, up to the device's IP channel count)
 * and of analog channels (0 to 63, 0 for the first analog channel). The device sends the low byte
 * of `enabled`: 1 enabled, 0 disabled, or any other byte as given. */
SIM_API int32_t sim_set_ip_channel_enabled(const char* address, uint16_t port, int32_t ipChannel, int32_t enabled);
SIM_API int32_t sim_set_analog_channel_enabled(const char* address, uint16_t port, int32_t analogChannel,
                                               int32_t enabled);

/* Attached IP cameras by slot: slot 64 * g + i is camera i of group g. */
SIM_API int32_t sim_get_ip_device(const char* address, uint16_t port, int32_t slot, SimIpDevice* device);
SIM_API int32_t sim_set_ip_device(const char* address, uint16_t port, int32_t slot, const SimIpDevice* device);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_CONFIG_H */
