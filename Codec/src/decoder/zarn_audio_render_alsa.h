// The ALSA back end of the audio render: the calls to ALSA's "default"
// playback device and nothing else (the queue, the device thread and the
// accounting are the render's, in zarn_audio_output).
#pragma once

#include "zarn_audio_render.h"

// Fixed device set-up.
constexpr const char* ZARN_ALSA_DEVICE_NAME = "default";
constexpr unsigned int ZARN_ALSA_LATENCY_US = 500000;
// Above what PRIME puts into the device (at most 8192 frames), so the device
// never starts by itself: it runs only after `start`.
constexpr unsigned long ZARN_ALSA_START_THRESHOLD = 16385;

// The device calls on ALSA. `open` returns 0 or ZARN_ALSA_ERROR_ATTACH_OUTPUT
// .. ZARN_ALSA_ERROR_SET_SW_PARAMS, each with its line naming ALSA's reason;
// the other calls return ALSA's negative errno values on failure.
extern const zarn_audio_device zarn_audio_render_alsa_device;
