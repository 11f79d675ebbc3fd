// The pure operations on audio blocks that every sound back end shares: how
// many frames a block holds, how many blocks the render queues, the channel
// order sound devices take, and the volume. No state, no device, no lock.
#pragma once

#include <cstdint>

#include "zarn_audio_render.h"

// The render's queue holds this much sound ahead of the device, whatever the
// rate and channel count, and at least ZARN_AUDIO_MIN_QUEUE_BLOCKS blocks.
constexpr double ZARN_AUDIO_QUEUE_SECONDS = 0.75;
constexpr int32_t ZARN_AUDIO_MIN_QUEUE_BLOCKS = 8;

// Whole frames in one block: 4096 / (2 * channels) (asserted above 0).
int32_t zarn_audio_samples_frames_per_block(int32_t channels);
// Blocks that hold ZARN_AUDIO_QUEUE_SECONDS of sound at this rate and
// channel count (at least ZARN_AUDIO_MIN_QUEUE_BLOCKS, at most 4096).
int32_t zarn_audio_samples_queue_blocks(int32_t channels, int32_t sample_rate);

// For the channel counts with a standard layout whose Vorbis order differs
// from the devices' (WAVE's and ALSA's: 3, 5, 6, 7, 8): the Vorbis channel
// that goes into each device channel slot, `channels` entries. Null when the
// order is the same (1, 2, 4) or there is no standard layout (above 8).
const int32_t* zarn_audio_samples_channel_order(int32_t channels);
// Reorders the whole frames of one block in place from Vorbis order to the
// devices'; the bytes after the last whole frame stay as they are.
void zarn_audio_samples_reorder_block(uint8_t* block, int32_t channels);
// Scales the whole frames of one block in place by percent / 100 (toward
// zero); 100 and above leave it as it is.
void zarn_audio_samples_scale_block(uint8_t* block, int32_t channels, int32_t percent);
