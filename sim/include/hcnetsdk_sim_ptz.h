/*
 * PTZ heads of the device simulator, one per device channel (a device is named by its address and
 * port, as at login; channels by their vendor numbers).
 *
 * A head holds a position in raw device units (pan 0 to 3599, wrapping; tilt 0 to 900; zoom 10 to
 * 400; focus and iris 0 to 1000). NET_DVR_PTZControlWithSpeed_Other starts a move with a speed of
 * 1 to 7: the position changes with time while the move runs (pan and tilt by 60 units a second
 * per speed step, zoom by 20, focus and iris by 50) until a call with the stop flag ends it. The
 * light (command 2) and auxiliary outputs (6, 7) switch on with the stop flag 0 and off with 1.
 * Commands it does not know, or a move started with a speed outside 1 to 7, are refused with
 * SIM_ERROR_PARAMETER. Starting a move ends a cruise or a running pattern.
 *
 * Presets 1 to 256 (NET_DVR_PTZPreset_Other: 8 set at the present position, 9 clear, 39 go to a
 * set preset) have a 32-byte name each, written with configuration command 3382 and read, with
 * their positions, as 256 records of 104 bytes with command 3383. Clearing a preset forgets its
 * name too. Cruise routes 1 to 32 of 32 points are read with NET_DVR_GetPTZCruise (a route never
 * defined is refused with SIM_ERROR_PARAMETER) and run and stopped with NET_DVR_PTZCruise_Other
 * (37 and 38). Patterns 1 to 8 are recorded and run through NET_DVR_RemoteControl command 3313
 * (34 start and 35 stop recording, 36 run a recorded pattern, 44 stop it); commands out of order
 * are refused with SIM_ERROR_ORDER. Every head starts at pan 1800, tilt 450, zoom 10, focus and
 * iris 500, with no presets, routes or patterns.
 *
 * A site file may give PTZ to some channels of a device only; the others refuse every PTZ call
 * with SIM_ERROR_NOT_SUPPORTED.
 *
 * The default site gives channel 1 of the recorder cruise routes 1 (presets 1, 2, 3) and 2
 * (presets 2 and 3 in points 0 and 2, point 1 empty). sim_reset forgets every head; the heads
 * keep their state across NET_DVR_Cleanup, as devices do.
 */
#ifndef HCNETSDK_SIM_PTZ_H
#define HCNETSDK_SIM_PTZ_H

#include <stdint.h>

#include "hcnetsdk_sim.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define SIM_PTZ_PRESETS 256
#define SIM_PTZ_ROUTES 32
#define SIM_PTZ_ROUTE_POINTS 32
#define SIM_PTZ_PATTERNS 8

typedef struct SimPtzHead {
  uint16_t pan, tilt, zoom, focus, iris;
  uint32_t moveCommand; /* vendor command of the move under way, 0 when still */
  uint32_t moveSpeed;
  uint8_t light, aux1, aux2;
  int32_t cruiseRoute;       /* route being cruised, 0: none */
  int32_t recordingPattern;  /* 0: none */
  int32_t runningPattern;    /* 0: none */
  uint32_t recordedPatterns; /* bit n-1 set once pattern n was recorded */
} SimPtzHead;

typedef struct SimPtzPreset {
  int32_t set; /* 1 once stored with command 8 (or sim_ptz_set_preset), 0 after a clear */
  char name[32]; /* may fill all 32 bytes without a terminator */
  uint16_t pan, tilt, zoom;
} SimPtzPreset;

typedef struct SimCruisePoint {
  uint8_t preset; /* 0: empty point */
  uint8_t dwell;
  uint8_t speed;
} SimCruisePoint;

/* The state of a head, its present position included. Returns 0, or -1 for a null argument. */
SIM_API int32_t sim_ptz_head(const char* address, uint16_t port, int32_t channel, SimPtzHead* head);
/* Puts a head at a position and ends its move. Returns 0 or -1. */
SIM_API int32_t sim_ptz_set_position(const char* address, uint16_t port, int32_t channel, uint16_t pan,
                                     uint16_t tilt, uint16_t zoom);
/* Stores preset `number` (1 to 256) at a position with a name (32 bytes read at most; null: empty).
 * Returns 0 or -1. */
SIM_API int32_t sim_ptz_set_preset(const char* address, uint16_t port, int32_t channel, uint32_t number,
                                   const char* name, uint16_t pan, uint16_t tilt, uint16_t zoom);
/* Reads preset `number` (1 to 256). Returns 0 or -1. */
SIM_API int32_t sim_ptz_preset(const char* address, uint16_t port, int32_t channel, uint32_t number,
                               SimPtzPreset* preset);
/* Defines route `route` (1 to 32) with `count` points (at most 32; the rest are empty). Returns 0 or -1. */
SIM_API int32_t sim_ptz_set_route(const char* address, uint16_t port, int32_t channel, int32_t route,
                                  const SimCruisePoint* points, int32_t count);
/* Forgets a route; NET_DVR_GetPTZCruise refuses it afterwards. Returns 0 or -1. */
SIM_API int32_t sim_ptz_remove_route(const char* address, uint16_t port, int32_t channel, int32_t route);
/* Forgets every head, the default site's routes included. */
SIM_API void sim_ptz_forget(void);

#if defined(__cplusplus)
}
#endif

#endif /* HCNETSDK_SIM_PTZ_H */
