/*
 * Implements the zarn_audio_device calls on ALSA's playback PCM. Each call takes the alsa_device
 * record, gets its PCM through pcm_of, and passes the matching snd_pcm result back unchanged,
 * negative errno values included. open allocates the record, attaches an output to stdout, opens
 * the PCM and sets the hardware and software parameters. It then reports the buffer size ALSA
 * chose, and on any failure closes what was opened. The table at the end exposes these functions
 * as zarn_audio_render_alsa_device.
 */
#include "zarn_audio_render_alsa.h"

#include <alsa/asoundlib.h>
#include <cassert>

#include "../common/zarn_log.h"
#include "../common/zarn_memory.h"
#include "../zarn_results.h"

namespace {

// The open device: the PCM, and the output ALSA's messages go to.
struct alsa_device {
    // Null until snd_pcm_open succeeds; close checks it.
    snd_pcm_t* pcm;
    // Null until the stdout attach succeeds; close checks it.
    snd_output_t* output;
};

// Every call except open and close reaches the PCM through this, so device must be a record that
// open returned.
snd_pcm_t* pcm_of(void* device)
{
    return static_cast<alsa_device*>(device)->pcm;
}

void zarn_audio_render_alsa_close(void* device)
{
    alsa_device* alsa = static_cast<alsa_device*>(device);
    if (alsa == nullptr) {
        return;
    }
    // Each part is closed only if it was set, so close works on a record abandoned at any step of
    // open.
    if (alsa->pcm != nullptr) {
        snd_pcm_close(alsa->pcm);
    }
    if (alsa->output != nullptr) {
        snd_output_close(alsa->output);
    }
    zarn_free(alsa);
}

int32_t zarn_audio_render_alsa_open(void** device, int32_t channels, int32_t sample_rate, int64_t* out_buffer_frames)
{
    assert(device != nullptr);
    assert(*device == nullptr);
    assert(out_buffer_frames != nullptr);
    alsa_device* alsa = static_cast<alsa_device*>(zarn_malloc(sizeof(alsa_device)));
    if (alsa == nullptr) {
        zarn_log_error("zarn_audio_render_alsa_open() : Couldn't allocate device.");
        return ZARN_ALSA_ERROR_ALLOCATE;
    }
    // Set before any step so that the cleanup in fail touches only what was actually opened.
    alsa->pcm = nullptr;
    alsa->output = nullptr;

    // Every later failure logs its line, closes what was opened and returns
    // its code here, in one place.
    auto fail = [alsa](int32_t code, const char* message, int result) {
        zarn_log_error("zarn_audio_render_alsa_open() : %s (%s).", message, snd_strerror(result));
        zarn_audio_render_alsa_close(alsa);
        return code;
    };

    // The last argument 0 asks ALSA not to close stdout when this output is closed.
    int result = snd_output_stdio_attach(&alsa->output, stdout, 0);
    if (result < 0) {
        // Nulled again so close does not act on whatever the failed call left there.
        alsa->output = nullptr;
        return fail(ZARN_ALSA_ERROR_ATTACH_OUTPUT, "Couldn't attach stdio to output", result);
    }
    result = snd_pcm_open(&alsa->pcm, ZARN_ALSA_DEVICE_NAME, SND_PCM_STREAM_PLAYBACK, 0);
    if (result < 0) {
        // Nulled again so close does not act on whatever the failed call left there.
        alsa->pcm = nullptr;
        return fail(ZARN_ALSA_ERROR_OPEN_DEVICE, "Couldn't open device", result);
    }
    // 16-bit interleaved at the rate and channel count with half a second of
    // buffer, and a start threshold the device never reaches by itself.
    result = snd_pcm_set_params(alsa->pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                static_cast<unsigned int>(channels), static_cast<unsigned int>(sample_rate), 1,
                                ZARN_ALSA_LATENCY_US);
    if (result < 0) {
        return fail(ZARN_ALSA_ERROR_SET_HW_PARAMS, "Couldn't set hw params", result);
    }
    snd_pcm_sw_params_t* sw_params = nullptr;
    // snd_pcm_sw_params_alloca allocates on the stack, so the parameters live until this function
    // returns.
    snd_pcm_sw_params_alloca(&sw_params);
    // Starting from the PCM's current software parameters keeps every setting except the threshold
    // changed below.
    snd_pcm_sw_params_current(alsa->pcm, sw_params);
    result = snd_pcm_sw_params_set_start_threshold(alsa->pcm, sw_params, ZARN_ALSA_START_THRESHOLD);
    if (result < 0) {
        return fail(ZARN_ALSA_ERROR_SET_START_THRESHOLD, "Couldn't set start threshold", result);
    }
    // The threshold takes effect only once the parameters are installed here.
    result = snd_pcm_sw_params(alsa->pcm, sw_params);
    if (result < 0) {
        return fail(ZARN_ALSA_ERROR_SET_SW_PARAMS, "Couldn't set sw params", result);
    }

    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_uframes_t period_size = 0;
    // ALSA picks the buffer near the requested latency, so its real size is read back; at 48000
    // Hz, 500000 µs is about 24000 frames. The period size is not used.
    snd_pcm_get_params(alsa->pcm, &buffer_size, &period_size);
    *out_buffer_frames = static_cast<int64_t>(buffer_size);
    *device = alsa;
    return ZARN_OK;
}

zarn_audio_device_state zarn_audio_render_alsa_state(void* device)
{
    // XRUN and SUSPENDED both count as having fallen out, which recover can mend; any other ALSA
    // state is OTHER.
    switch (snd_pcm_state(pcm_of(device))) {
    case SND_PCM_STATE_SETUP:
        return ZARN_AUDIO_DEVICE_SETUP;
    case SND_PCM_STATE_PREPARED:
        return ZARN_AUDIO_DEVICE_PREPARED;
    case SND_PCM_STATE_RUNNING:
        return ZARN_AUDIO_DEVICE_RUNNING;
    case SND_PCM_STATE_PAUSED:
        return ZARN_AUDIO_DEVICE_PAUSED;
    case SND_PCM_STATE_XRUN:
    case SND_PCM_STATE_SUSPENDED:
        return ZARN_AUDIO_DEVICE_FELL_OUT;
    default:
        return ZARN_AUDIO_DEVICE_OTHER;
    }
}

int64_t zarn_audio_render_alsa_write(void* device, const uint8_t* data, int64_t frames)
{
    // snd_pcm_writei returns the frames taken or a negative errno, which is passed on as is.
    return snd_pcm_writei(pcm_of(device), data, static_cast<snd_pcm_uframes_t>(frames));
}

int64_t zarn_audio_render_alsa_avail(void* device)
{
    // snd_pcm_avail_update returns the free frames or a negative errno.
    return snd_pcm_avail_update(pcm_of(device));
}

int64_t zarn_audio_render_alsa_delay(void* device)
{
    snd_pcm_sframes_t frames = 0;
    const int result = snd_pcm_delay(pcm_of(device), &frames);
    // Folds the status and the out-parameter into one value: negative is the error, otherwise the
    // frame count.
    return result < 0 ? result : frames;
}

int32_t zarn_audio_render_alsa_start(void* device)
{
    // Needed to run the device, because the start threshold keeps it from starting by itself.
    return snd_pcm_start(pcm_of(device));
}

int32_t zarn_audio_render_alsa_pause(void* device, bool pause)
{
    // ALSA takes 1 to pause and 0 to resume.
    return snd_pcm_pause(pcm_of(device), pause ? 1 : 0);
}

int32_t zarn_audio_render_alsa_prepare(void* device)
{
    return snd_pcm_prepare(pcm_of(device));
}

int32_t zarn_audio_render_alsa_drop(void* device)
{
    return snd_pcm_drop(pcm_of(device));
}

int32_t zarn_audio_render_alsa_recover(void* device, int64_t error)
{
    // Silent: the render logs the failure in its own words.
    return snd_pcm_recover(pcm_of(device), static_cast<int>(error), 1);
}

int32_t zarn_audio_render_alsa_poll_descriptors(void* device, pollfd* fds, int32_t max)
{
    const int count = snd_pcm_poll_descriptors(pcm_of(device), fds, static_cast<unsigned int>(max));
    // A negative count from ALSA is reported as no descriptors, not as a failure.
    return count > 0 ? count : 0;
}

void zarn_audio_render_alsa_poll_handled(void* device, pollfd* fds, int32_t count)
{
    unsigned short revents = 0;
    // Called so ALSA processes the events; the combined revents it returns is not used.
    snd_pcm_poll_descriptors_revents(pcm_of(device), fds, static_cast<unsigned int>(count), &revents);
}

const char* zarn_audio_render_alsa_error_text(int64_t error)
{
    // snd_strerror returns a static string for the code.
    return snd_strerror(static_cast<int>(error));
}

}  // namespace

// Aggregate initialization is positional, so this order must match the field order of
// zarn_audio_device.
const zarn_audio_device zarn_audio_render_alsa_device = {
    zarn_audio_render_alsa_open,
    zarn_audio_render_alsa_close,
    zarn_audio_render_alsa_state,
    zarn_audio_render_alsa_write,
    zarn_audio_render_alsa_avail,
    zarn_audio_render_alsa_delay,
    zarn_audio_render_alsa_start,
    zarn_audio_render_alsa_pause,
    zarn_audio_render_alsa_prepare,
    zarn_audio_render_alsa_drop,
    zarn_audio_render_alsa_recover,
    zarn_audio_render_alsa_poll_descriptors,
    zarn_audio_render_alsa_poll_handled,
    zarn_audio_render_alsa_error_text,
};
