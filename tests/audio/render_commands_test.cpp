// The render's commands, queue and life cycle on ALSA's null device, and its
// failures to open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_support.h"
#include "decoder/zarn_audio_output.h"
#include "decoder/zarn_audio_samples.h"
#include "decoder/zarn_circular_buffer.h"
#include "zarn_results.h"

namespace {

using namespace audio_test;
using namespace std::chrono_literals;

// Prefix of the line the device thread logs on standard output for each command it takes; the
// tests compare the sequence of these lines, which ends with AUDIO_COMMAND_QUIT once the render is
// freed.
const std::string TRACE = "Zarn info: zarn_audio_output_thread_func() : ";

// SetUp runs before each test body, so every render these tests create opens the null device from
// the test's own configuration file in its own scratch directory.
class RenderOnNullDevice : public testing::Test {
protected:
    void SetUp() override { use_alsa_config(dir_, alsa_config("null.conf")); }
    scratch_dir dir_;
};

// The four commands a test can script; run maps each to the Render call and trace_name to the name
// the device thread logs for it.
enum class Command { PLAY, PAUSE, STOP, PRIME };

struct Step {
    Command command;
    int32_t expected;
    // Compared against the lines starting "Zarn error: zarn_audio_output_command_" on standard
    // error, in step order.
    const char* error_line;  // logged on standard error, or null
};

int32_t run(Render& render, Command command)
{
    switch (command) {
    case Command::PLAY:
        return render.play();
    case Command::PAUSE:
        return render.pause();
    case Command::STOP:
        return render.stop();
    case Command::PRIME:
        return render.prime();
    }
    // Only reached for a value outside the four enumerators.
    return 0;
}

const char* trace_name(Command command)
{
    switch (command) {
    case Command::PLAY:
        return "AUDIO_COMMAND_PLAY";
    case Command::PAUSE:
        return "AUDIO_COMMAND_PAUSE";
    case Command::STOP:
        return "AUDIO_COMMAND_STOP";
    case Command::PRIME:
        return "AUDIO_COMMAND_PRIME";
    }
    // As in run, only reached for a value outside the enumerators; the empty name would then match
    // no trace.
    return "";
}

// The command failure lines the state steps expect; each failing PAUSE or PLAY must log its line
// once, and succeeding commands none.
const char* const PAUSE_NOT_RUNNING =
    "Zarn error: zarn_audio_output_command_pause() : Expected device state to be 'running'.";
const char* const PLAY_BAD_STATE =
    "Zarn error: zarn_audio_output_command_play() : Expected device state to be 'paused' or 'running'.";

// The device's states as the commands see them, from a fresh render on.
const Step STATE_STEPS[] = {
    {Command::PAUSE, ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING, PAUSE_NOT_RUNNING},  // fresh: not running...
    {Command::PLAY, ZARN_OK, nullptr},                                       // ...but prepared
    {Command::PLAY, ZARN_ALSA_ERROR_PLAY_BAD_STATE, PLAY_BAD_STATE},         // running
    {Command::PAUSE, ZARN_OK, nullptr},
    {Command::PAUSE, ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING, PAUSE_NOT_RUNNING},  // paused
    {Command::PLAY, ZARN_OK, nullptr},                                       // resumes
    {Command::STOP, ZARN_OK, nullptr},
    {Command::PLAY, ZARN_ALSA_ERROR_PLAY_BAD_STATE, PLAY_BAD_STATE},  // stopped: setup
    {Command::PAUSE, ZARN_ALSA_ERROR_PAUSE_NOT_RUNNING, PAUSE_NOT_RUNNING},
    {Command::STOP, ZARN_OK, nullptr},   // setup may be stopped again
    {Command::PRIME, ZARN_OK, nullptr},  // prepares
    {Command::PLAY, ZARN_OK, nullptr},
    {Command::PAUSE, ZARN_OK, nullptr},
    {Command::STOP, ZARN_OK, nullptr},  // from paused
};

// Runs every step on one render and checks each result, the full trace of commands and the command
// error lines together.
TEST_F(RenderOnNullDevice, CommandsFollowTheDeviceStates)
{
    std::vector<int32_t> results;
    std::string out;
    std::string err;
    {
        LogCapture capture;
        Render render(2, 44100);
        // Results are collected only if create succeeded, so a failed create shows up in the size
        // assertion below, which prints standard error.
        if (render.create_result() == ZARN_OK) {
            for (const Step& step : STATE_STEPS) {
                results.push_back(run(render, step.command));
            }
        }
        // Freed before the capture stops, so the device thread's QUIT trace is recorded with the
        // rest.
        render.free();
        capture.stop();
        out = capture.out();
        err = capture.err();
    }
    ASSERT_EQ(results.size(), std::size(STATE_STEPS)) << err;

    std::vector<std::string> expected_traces;
    std::vector<std::string> expected_errors;
    // Every step adds a trace whether it succeeds or fails, since the thread traces each command
    // it receives; only steps with an error_line add an expected error.
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], STATE_STEPS[i].expected) << "step " << i << " (" << trace_name(STATE_STEPS[i].command)
                                                       << ")";
        expected_traces.push_back(TRACE + trace_name(STATE_STEPS[i].command));
        if (STATE_STEPS[i].error_line != nullptr) {
            expected_errors.push_back(STATE_STEPS[i].error_line);
        }
    }
    // Free sends QUIT after the scripted commands, so it is always the last trace.
    expected_traces.push_back(TRACE + "AUDIO_COMMAND_QUIT");
    EXPECT_EQ(lines_starting(out, TRACE), expected_traces);
    // The running null device also logs underruns of the empty queue; the
    // command failures are the only other error lines.
    EXPECT_EQ(lines_starting(err, "Zarn error: zarn_audio_output_command_"), expected_errors);
}

// Before any PRIME or PLAY the device thread takes nothing: all five blocks are still queued after
// 100 ms.
TEST_F(RenderOnNullDevice, FreshRenderIdlesWithoutTakingBlocks)
{
    Render render(2, 44100);
    ASSERT_EQ(render.create_result(), ZARN_OK);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(render.write(pattern_block(i)), ZARN_OK);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(render.queued(), 5);
}

TEST_F(RenderOnNullDevice, StopEmptiesTheQueue)
{
    Render render(2, 44100);
    ASSERT_EQ(render.create_result(), ZARN_OK);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(render.write(pattern_block(i)), ZARN_OK);
    }
    ASSERT_EQ(render.stop(), ZARN_OK);
    EXPECT_EQ(render.queued(), 0);
    // The cap of 40 ends the loop if can_write never turns false; the count must then equal the
    // queue's capacity for 2 channels at 44100 Hz.
    int written = 0;
    while (render.can_write() && written < 40) {
        ASSERT_EQ(render.write(pattern_block(written)), ZARN_OK);
        ++written;
    }
    EXPECT_EQ(written, zarn_audio_samples_queue_blocks(2, 44100));
}

TEST_F(RenderOnNullDevice, FullQueueRefusesABlockAndStaysUsable)
{
    Render render(2, 44100);
    ASSERT_EQ(render.create_result(), ZARN_OK);
    for (int i = 0; i < zarn_audio_samples_queue_blocks(2, 44100); ++i) {
        ASSERT_TRUE(render.can_write());
        ASSERT_EQ(render.write(pattern_block(i)), ZARN_OK);
    }
    EXPECT_FALSE(render.can_write());

    // Capturing only around the refused write makes standard error hold exactly the push failure
    // and the write failure, in that order.
    LogCapture capture;
    const int32_t refused = render.write(pattern_block(99));
    capture.stop();
    EXPECT_EQ(refused, ZARN_ALSA_ERROR_QUEUE_FULL);
    EXPECT_EQ(split_lines(capture.err()),
              (std::vector<std::string>{
                  "Zarn error: zarn_circular_buffer_push_back() : No space to push item.",
                  "Zarn error: zarn_audio_output_write_buffer() : Couldn't push an audio block to the circular "
                  "buffer."}));
    // The refused block was not added and nothing was dropped.
    EXPECT_EQ(render.queued(), zarn_audio_samples_queue_blocks(2, 44100));

    // The device thread still gets the lock: PRIME takes 4 blocks.
    ASSERT_EQ(render.prime(), ZARN_OK);
    // With a full queue PRIME takes ZARN_AUDIO_PRIME_BLOCKS blocks, leaving room for exactly that
    // many new writes.
    EXPECT_EQ(render.queued(), zarn_audio_samples_queue_blocks(2, 44100) - ZARN_AUDIO_PRIME_BLOCKS);
    EXPECT_TRUE(render.can_write());
    EXPECT_EQ(render.write(pattern_block(100)), ZARN_OK);
}

// A record whose open never completed refuses every operation.
TEST(AudioRenderNotInitialised, EveryOperationRefuses)
{
    // Zeroed, the record looks like one whose open never ran; only its queue is created, so that
    // the queue's count can be checked after the refusals.
    zarn_audio_output record;
    memset(static_cast<void*>(&record), 0, sizeof(record));
    ASSERT_EQ(zarn_circular_buffer_create(&record.circ_buffer, ZARN_AUDIO_MIN_QUEUE_BLOCKS, ZARN_AUDIO_BLOCK_SIZE),
              ZARN_OK);
    const Block block = pattern_block(0);
    // Starts true so that the final check shows a refused can_write_buffer still sets it to false.
    bool can_write = true;

    struct Refusal {
        const char* function;
        std::function<int32_t()> call;
        int32_t expected;
    };
    const Refusal refusals[] = {
        {"pause", [&] { return zarn_audio_output_pause(&record); }, ZARN_ALSA_ERROR_PAUSE_NOT_INITIALISED},
        {"play", [&] { return zarn_audio_output_play(&record); }, ZARN_ALSA_ERROR_PLAY_NOT_INITIALISED},
        {"prime", [&] { return zarn_audio_output_prime(&record); }, ZARN_ALSA_ERROR_PRIME_NOT_INITIALISED},
        {"stop", [&] { return zarn_audio_output_stop(&record); }, ZARN_ALSA_ERROR_STOP_NOT_INITIALISED},
        {"can_write_buffer", [&] { return zarn_audio_output_can_write_buffer(&record, &can_write); },
         ZARN_ALSA_ERROR_CAN_WRITE_NOT_INITIALISED},
        {"write_buffer", [&] { return zarn_audio_output_write_buffer(&record, block.data()); },
         ZARN_ALSA_ERROR_WRITE_NOT_INITIALISED},
    };
    for (const Refusal& refusal : refusals) {
        // A capture per call makes each call's standard error exactly its own single line.
        LogCapture capture;
        const int32_t result = refusal.call();
        capture.stop();
        EXPECT_EQ(result, refusal.expected) << refusal.function;
        EXPECT_EQ(capture.err(), std::string("Zarn error: zarn_audio_output_") + refusal.function +
                                     "() : This audio render is not initialised.\n");
    }
    EXPECT_FALSE(can_write);
    // The refused write_buffer pushed nothing into the queue.
    EXPECT_EQ(record.circ_buffer->count, 0);
    zarn_circular_buffer_free(record.circ_buffer);
}

// Free ends the device thread and leaves no thread or descriptor behind,
// whatever the device was doing. The threads watched are the ones this
// render started, by id: other threads of the process may come and go.
struct FreeCase {
    const char* name;
    // The paced device runs at the real rate behind the file plugin; null does not pace.
    bool paced;  // the real-speed device instead of null
    std::vector<Command> commands;
    // The queue_full cases write exactly the queue's capacity for 2 channels at 48000 Hz.
    int blocks;  // queued before the commands
};

// The last case primes and plays a full queue on the paced device, so the device thread is busy
// writing when free runs.
const FreeCase FREE_CASES[] = {
    {"fresh", false, {}, 0},
    {"running", false, {Command::PLAY}, 0},
    {"paused", false, {Command::PLAY, Command::PAUSE}, 0},
    {"stopped", false, {Command::STOP}, 0},
    {"primed_after_stop", false, {Command::STOP, Command::PRIME}, 8},
    {"queue_full", false, {}, zarn_audio_samples_queue_blocks(2, 48000)},
    {"writing_to_a_full_device", true, {Command::PRIME, Command::PLAY}, zarn_audio_samples_queue_blocks(2, 48000)},
};

void PrintTo(const FreeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FreeInEveryState : public testing::TestWithParam<FreeCase> {
protected:
    scratch_dir dir_;
};

TEST_P(FreeInEveryState, EndsTheDeviceThreadAndLeavesNothing)
{
    const FreeCase& c = GetParam();
    if (c.paced) {
        use_paced_device(dir_, dir_.path("capture.raw"), dir_.path("stall"));
    } else {
        use_alsa_config(dir_, alsa_config("null.conf"));
    }
    LogCapture capture;
    // A first render loads ALSA's configuration and plugins once for the
    // process; what is counted is what one render leaves behind.
    {
        Render warm_up(2, 48000);
    }
    // Taken after the warm-up render has been freed, so threads and descriptors that ALSA keeps
    // for the process are already in the baseline.
    const std::set<int> threads = thread_ids();
    const int fds = fd_count();
    std::vector<int32_t> results;
    std::set<int> started;
    {
        Render render(2, 48000);
        if (render.create_result() == ZARN_OK) {
            for (int i = 0; i < c.blocks; ++i) {
                // Results are not checked; every write fits, since no case queues more than the
                // capacity.
                render.write(pattern_block(i));
            }
            for (Command command : c.commands) {
                results.push_back(run(render, command));
            }
            // The pause gives the device thread time to act on the commands before the new thread
            // ids are taken; they must be the device thread alone.
            std::this_thread::sleep_for(50ms);
            started = new_thread_ids(threads, thread_ids());
        }
        render.free();
    }
    // Free has joined the device thread; the kernel lets go of it just after.
    const bool device_thread_ended = wait_threads_gone(started, 10s);
    // Any thread started since the baseline and still listed after the wait counts as left behind,
    // not only the device thread.
    const std::set<int> left = new_thread_ids(threads, thread_ids());
    const int fds_after = fd_count();
    capture.stop();

    // A size mismatch means create failed, and standard error shows why.
    ASSERT_EQ(results.size(), c.commands.size()) << capture.err();
    for (int32_t result : results) {
        EXPECT_EQ(result, ZARN_OK);
    }
    EXPECT_EQ(started.size(), 1u) << "the device thread, and nothing else";
    EXPECT_TRUE(device_thread_ended);
    EXPECT_TRUE(left.empty()) << left.size() << " threads started and still running";
    // Descriptors are compared as counts against the baseline taken after the warm-up render.
    EXPECT_EQ(fds_after, fds);
    const std::vector<std::string> traces = lines_starting(capture.out(), TRACE);
    ASSERT_FALSE(traces.empty());
    // Free must reach the device thread, whatever state it was left in, since QUIT must be the
    // last command it traces.
    EXPECT_EQ(traces.back(), TRACE + "AUDIO_COMMAND_QUIT");
}

INSTANTIATE_TEST_SUITE_P(AudioRender, FreeInEveryState, testing::ValuesIn(FREE_CASES),
                         [](const testing::TestParamInfo<FreeCase>& info) { return info.param.name; });

// A device that cannot be set up: the device thread's line, then open's, then
// create's, and no render.
struct OpenFailureCase {
    const char* name;
    // The "paced" marker selects use_paced_device instead of loading a configuration file by that
    // name.
    const char* config;  // null.conf-style file, or "paced" for the test device
    int32_t channels;
    // Only this prefix is compared; the rest of the line is ALSA's own error text, which is not
    // fixed.
    const char* first_line;  // the device thread's line up to ALSA's text
};

// One device that fails to open at all, and one that opens but refuses nine channels when its
// hardware parameters are set.
const OpenFailureCase OPEN_FAILURE_CASES[] = {
    {"no_usable_default_device", "no_device.conf", 2,
     "Zarn error: zarn_audio_render_alsa_open() : Couldn't open device ("},
    {"device_refuses_the_channel_count", "paced", 9,
     "Zarn error: zarn_audio_render_alsa_open() : Couldn't set hw params ("},
};

void PrintTo(const OpenFailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpenFailure : public testing::TestWithParam<OpenFailureCase> {
protected:
    scratch_dir dir_;
};

TEST_P(OpenFailure, CreateReturnsOpenErrorAfterTheChainOfLines)
{
    const OpenFailureCase& c = GetParam();
    if (std::string(c.config) == "paced") {
        use_paced_device(dir_, dir_.path("capture.raw"), dir_.path("stall"));
    } else {
        use_alsa_config(dir_, alsa_config(c.config));
    }
    LogCapture capture;
    // A first thread may start helper threads of the runtime (ThreadSanitizer
    // does); what is counted is what a failed open leaves behind.
    std::thread([] {}).join();
    // Taken after the throwaway thread, so any runtime helper threads are in the baseline and only
    // the failed device thread can be new.
    const std::set<int> threads = thread_ids();
    zarn_audio_render* render = nullptr;
    // Called through the table rather than Render, so both the result and the output pointer can
    // be checked.
    const int32_t result = zarn_audio_render_create(&render, c.channels, 44100);
    // The device thread that failed to open was joined: it is gone, or
    // about to be.
    const std::set<int> started = new_thread_ids(threads, thread_ids());
    // The failed open still starts and joins a device thread; the wait covers the moment the
    // kernel keeps it listed after the join.
    const bool device_thread_ended = wait_threads_gone(started, 10s);
    capture.stop();

    EXPECT_EQ(result, ZARN_AUDIO_RENDER_ERROR_OPEN);
    EXPECT_EQ(render, nullptr);
    EXPECT_TRUE(device_thread_ended) << started.size() << " threads left";
    const std::vector<std::string> lines = lines_starting(capture.err(), "Zarn ");
    ASSERT_EQ(lines.size(), 3u) << capture.err();
    // rfind at position 0 tests that the line starts with the expected prefix; together with the
    // closing ")." this brackets ALSA's message.
    EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), ").");
    EXPECT_EQ(lines[1], "Zarn error: zarn_audio_output_open() : Couldn't prepare thread.");
    EXPECT_EQ(lines[2], "Zarn error: zarn_audio_render_create() : Couldn't open audio render.");
    // A failed open must log only on standard error, and nothing at all on standard output.
    EXPECT_EQ(capture.out().find("Zarn "), std::string::npos) << capture.out();
    zarn_audio_render_free(render);
}

INSTANTIATE_TEST_SUITE_P(AudioRender, OpenFailure, testing::ValuesIn(OPEN_FAILURE_CASES),
                         [](const testing::TestParamInfo<OpenFailureCase>& info) { return info.param.name; });

}  // namespace
