#include "zarn_audio_samples.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace {

// Vorbis channel order → the devices' (FL FR RL RR FC LFE SL SR, then RC, as
// ALSA numbers its channel positions). Entry i is the Vorbis channel that
// goes to device slot i.
//   3: L C R                      → L R C
//   5: FL C FR RL RR              → FL FR RL RR C
//   6: FL C FR RL RR LFE          → FL FR RL RR C LFE
//   7: FL C FR SL SR RC LFE       → FL FR C LFE SL SR RC
//   8: FL C FR SL SR RL RR LFE    → FL FR RL RR C LFE SL SR
constexpr int32_t ORDER_3[] = {0, 2, 1};
constexpr int32_t ORDER_5[] = {0, 2, 3, 4, 1};
constexpr int32_t ORDER_6[] = {0, 2, 3, 4, 1, 5};
constexpr int32_t ORDER_7[] = {0, 2, 1, 6, 3, 4, 5};
constexpr int32_t ORDER_8[] = {0, 2, 5, 6, 1, 7, 3, 4};

constexpr int32_t MAX_REORDERED_CHANNELS = 8;

}  // namespace

int32_t zarn_audio_samples_frames_per_block(int32_t channels)
{
    assert(channels > 0);
    return ZARN_AUDIO_BLOCK_SIZE / (2 * channels);
}

int32_t zarn_audio_samples_queue_blocks(int32_t channels, int32_t sample_rate)
{
    const double block_seconds = static_cast<double>(zarn_audio_samples_frames_per_block(channels)) /
        static_cast<double>(std::max(sample_rate, 1));
    const double blocks = std::ceil(ZARN_AUDIO_QUEUE_SECONDS / block_seconds);
    return std::max(ZARN_AUDIO_MIN_QUEUE_BLOCKS, static_cast<int32_t>(std::min(blocks, 4096.0)));
}

const int32_t* zarn_audio_samples_channel_order(int32_t channels)
{
    switch (channels) {
    case 3:
        return ORDER_3;
    case 5:
        return ORDER_5;
    case 6:
        return ORDER_6;
    case 7:
        return ORDER_7;
    case 8:
        return ORDER_8;
    default:
        return nullptr;
    }
}

void zarn_audio_samples_reorder_block(uint8_t* block, int32_t channels)
{
    assert(block != nullptr);
    const int32_t* order = zarn_audio_samples_channel_order(channels);
    if (order == nullptr) {
        return;
    }
    const int32_t frames = zarn_audio_samples_frames_per_block(channels);
    const int32_t frame_bytes = 2 * channels;
    uint8_t frame[2 * MAX_REORDERED_CHANNELS];
    for (int32_t f = 0; f < frames; ++f) {
        uint8_t* samples = block + f * frame_bytes;
        memcpy(frame, samples, frame_bytes);
        for (int32_t slot = 0; slot < channels; ++slot) {
            memcpy(samples + 2 * slot, frame + 2 * order[slot], 2);
        }
    }
}

void zarn_audio_samples_scale_block(uint8_t* block, int32_t channels, int32_t percent)
{
    assert(block != nullptr);
    if (percent >= 100) {
        return;
    }
    const int32_t samples = zarn_audio_samples_frames_per_block(channels) * channels;
    for (int32_t i = 0; i < samples; ++i) {
        int16_t sample = 0;
        memcpy(&sample, block + 2 * i, 2);
        sample = static_cast<int16_t>(sample * percent / 100);
        memcpy(block + 2 * i, &sample, 2);
    }
}
