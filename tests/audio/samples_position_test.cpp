// The render's pure parts, apart from any device: the block sizes and queue
// length the samples module gives for a rate and channel count, and the
// position accounting (silence of the render's own never counts as heard;
// the paced emulation of a device that does not pace itself).
#include <gtest/gtest.h>

#include <vector>

#include "decoder/zarn_audio_position.h"
#include "decoder/zarn_audio_samples.h"

namespace {

struct size_case {
    const char* name;
    int32_t channels;
    int32_t sample_rate;
    int32_t frames_per_block;
    int32_t queue_blocks;
};

const size_case SIZE_CASES[] = {
    {"mono_44100", 1, 44100, 2048, 17},
    {"stereo_44100", 2, 44100, 1024, 33},
    {"stereo_48000", 2, 48000, 1024, 36},
    {"three_channels_leave_a_remainder", 3, 22050, 682, 25},
    {"five_one_48000", 6, 48000, 341, 106},
    {"slow_rate_keeps_the_minimum", 1, 8000, 2048, ZARN_AUDIO_MIN_QUEUE_BLOCKS},
    {"fast_rate_many_channels", 8, 192000, 256, 563},
    {"rate_zero_keeps_the_minimum", 2, 0, 1024, ZARN_AUDIO_MIN_QUEUE_BLOCKS},
    {"absurd_rate_is_capped", 8, 2147483647, 256, 4096},
};

TEST(audio_samples, block_frames_and_queue_blocks_follow_rate_and_channels)
{
    for (const size_case& c : SIZE_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zarn_audio_samples_frames_per_block(c.channels), c.frames_per_block);
        EXPECT_EQ(zarn_audio_samples_queue_blocks(c.channels, c.sample_rate), c.queue_blocks);
    }
}

// One step of a position account: frames sent (sound or silence), or a
// question with the device's delay and the answer expected.
enum class op { sound, silence, heard };
struct step {
    op what;
    int64_t frames;    // sent, or for `heard` the device's delay
    int64_t expected;  // for `heard`
};
struct position_case {
    const char* name;
    std::vector<step> steps;
};

const position_case POSITION_CASES[] = {
    {"what_left_the_device_is_heard", {{op::sound, 1000, 0}, {op::heard, 400, 600}, {op::heard, 0, 1000}}},
    {"silence_of_its_own_is_not_heard",
     {{op::sound, 1000, 0}, {op::silence, 500, 0}, {op::sound, 1000, 0}, {op::heard, 1200, 1000},
      {op::heard, 900, 1100}, {op::heard, 0, 2000}}},
    {"silence_half_played_counts_half", {{op::sound, 100, 0}, {op::silence, 100, 0}, {op::heard, 50, 100}}},
    {"a_delay_above_what_was_sent_is_nothing_heard", {{op::sound, 100, 0}, {op::heard, 500, 0}}},
    {"silence_heard_stays_left_out", {{op::silence, 100, 0}, {op::sound, 100, 0}, {op::heard, 0, 100},
                                      {op::sound, 50, 0}, {op::heard, 0, 150}}},
    {"many_stretches_of_silence_each_left_out",
     {{op::silence, 10, 0}, {op::sound, 20, 0}, {op::silence, 10, 0}, {op::sound, 20, 0}, {op::silence, 10, 0},
      {op::sound, 20, 0}, {op::silence, 10, 0}, {op::sound, 20, 0}, {op::heard, 25, 60}, {op::heard, 0, 80}}},
};

TEST(audio_position, heard_frames_leave_the_renders_own_silence_out)
{
    for (const position_case& c : POSITION_CASES) {
        SCOPED_TRACE(c.name);
        zarn_audio_position position;
        zarn_audio_position_init(&position, 48000);
        for (const step& s : c.steps) {
            if (s.what == op::heard) {
                EXPECT_EQ(zarn_audio_position_heard(&position, s.frames), s.expected) << "delay " << s.frames;
            } else {
                zarn_audio_position_note_sent(&position, s.frames, s.what == op::silence);
            }
        }
        zarn_audio_position_reset(&position);
        EXPECT_EQ(zarn_audio_position_heard(&position, 0), 0);
    }
}

TEST(audio_position, the_paced_emulation_plays_at_the_rate_only_while_running)
{
    zarn_audio_position position;
    zarn_audio_position_init(&position, 1000);
    zarn_audio_position_note_sent(&position, 1000, false);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 5.0), 0) << "not running yet";
    zarn_audio_position_start_pacing(&position, 10.0);
    zarn_audio_position_start_pacing(&position, 10.1);  // already running: keeps its start
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 10.25), 250);
    EXPECT_EQ(zarn_audio_position_paced_delay(&position, 10.25), 750);
    zarn_audio_position_stop_pacing(&position, 10.5);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 11.0), 500) << "stands still while stopped";
    zarn_audio_position_start_pacing(&position, 12.0);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 12.125), 625);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 20.0), 1000) << "never more than was sent";
    // Ran dry long ago: fed again, it plays on from now, not from 20 s ago.
    zarn_audio_position_restart_if_dry(&position, 30.0);
    zarn_audio_position_note_sent(&position, 100, false);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 30.0625), 1062);
    zarn_audio_position_reset(&position);
    EXPECT_EQ(zarn_audio_position_paced_played(&position, 40.0), 0);
}

}  // namespace
