/*
 * Helpers for the audio tests. Some set up sound output by filling in an ALSA configuration
 * template from the test sources, writing it to a scratch folder and pointing ALSA_CONFIG_PATH at
 * it. LogCapture sends standard output and standard error into files that tests can poll, and
 * thread_ids and fd_count read /proc so tests can check that threads and descriptors are released.
 * Render ties zarn_audio_render_create and zarn_audio_render_free to one object's lifetime, and
 * the waits poll every 2 ms up to a deadline through wait_until.
 */
#include "audio_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "decoder/zarn_mutex.h"

namespace audio_test {

Block pattern_block(int index)
{
    Block block{};
    for (size_t i = 0; i < block.size(); ++i) {
        // Each byte is ((index*31 + i*7) % 255) + 1, which lies between 1 and 255 and so is never
        // zero: index 1 and i 2 give 45 + 1 = 46.
        block[i] = static_cast<uint8_t>((index * 31 + i * 7) % 255 + 1);
    }
    return block;
}

bool all_zero(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

void use_alsa_config(const scratch_dir& dir, const std::string& body)
{
    // A counter numbers each file, so every call writes a new file instead of overwriting an
    // earlier one.
    static int serial = 0;
    const std::string path = dir.path("asound-" + std::to_string(++serial) + ".conf");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable points ALSA at it.
    std::ofstream(path) << body;
    const std::string value = "/usr/share/alsa/alsa.conf:" + path;
    setenv("ALSA_CONFIG_PATH", value.c_str(), 1);
}

std::string alsa_config(const std::string& name, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::ifstream in(std::string(ZARN_TEST_SOURCE_DIR) + "/alsa/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    EXPECT_FALSE(body.empty()) << "no configuration " << name;
    for (const auto& [key, value] : values) {
        const std::string marker = "@" + key + "@";
        // The search resumes after the inserted value, so a value that itself contains the marker
        // is not replaced again: "@A@-@A@" with A=v becomes "v-v".
        for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + value.size())) {
            body.replace(at, marker.size(), value);
        }
    }
    return body;
}

void use_capture_device(const scratch_dir& dir, const std::string& capture_file)
{
    use_alsa_config(dir, alsa_config("capture.conf.in", {{"CAPTURE_FILE", capture_file}}));
}

void use_paced_device(const scratch_dir& dir, const std::string& capture_file, const std::string& stall_file,
                      int stall_ms)
{
    use_alsa_config(dir, alsa_config("paced.conf.in", {{"DEVICE_LIBRARY", ZARN_TEST_DEVICE_LIBRARY},
                                                       {"CAPTURE_FILE", capture_file},
                                                       {"STALL_FILE", stall_file},
                                                       {"STALL_MS", std::to_string(stall_ms)}}));
}

LogCapture::LogCapture()
{
    // Flushed first, so what was printed earlier goes to the real streams and not into the files.
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int out = open(dir_.path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(dir_.path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The files stay open as descriptors 1 and 2, so the first descriptors are no longer needed.
    close(out);
    close(err);
}

LogCapture::~LogCapture()
{
    stop();
}

void LogCapture::stop()
{
    // A negative saved_out_ marks a capture that has already stopped, so calling stop and then
    // running the destructor does the work only once.
    if (saved_out_ < 0) {
        return;
    }
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = -1;
    saved_err_ = -1;
    // A failed assertion inside the capture printed its message into it:
    // show the end of what was captured.
    if (testing::Test::HasFailure()) {
        for (const auto& [name, text] : {std::pair{"standard output", out()}, std::pair{"standard error", err()}}) {
            const std::vector<std::string> lines = split_lines(text);
            const size_t first = lines.size() > 40 ? lines.size() - 40 : 0;
            printf("--- captured %s (last %zu lines) ---\n", name, lines.size() - first);
            for (size_t i = first; i < lines.size(); ++i) {
                printf("%s\n", lines[i].c_str());
            }
        }
        fflush(stdout);
    }
}

std::string LogCapture::out() const
{
    const std::vector<uint8_t> bytes = read_bytes(dir_.path("out"));
    return std::string(bytes.begin(), bytes.end());
}

std::string LogCapture::err() const
{
    const std::vector<uint8_t> bytes = read_bytes(dir_.path("err"));
    return std::string(bytes.begin(), bytes.end());
}

bool LogCapture::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(text)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

int count_lines(const std::string& text, const std::string& line)
{
    int count = 0;
    for (const std::string& candidate : split_lines(text)) {
        count += candidate == line ? 1 : 0;
    }
    return count;
}

namespace {

int entries_of(const char* folder)
{
    int count = 0;
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        // Names that start with a dot, such as . and .., are not counted.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

}  // namespace

std::set<int> thread_ids()
{
    std::set<int> ids;
    // Each entry of /proc/self/task is named by a thread id. The set is empty when the folder
    // cannot be opened.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.') {
                ids.insert(atoi(entry->d_name));
            }
        }
        closedir(tasks);
    }
    return ids;
}

std::set<int> new_thread_ids(const std::set<int>& before, const std::set<int>& now)
{
    std::set<int> added;
    for (int id : now) {
        if (before.count(id) == 0) {
            added.insert(id);
        }
    }
    return added;
}

bool wait_threads_gone(const std::set<int>& ids, std::chrono::milliseconds timeout)
{
    return wait_until(
        [&] {
            const std::set<int> now = thread_ids();
            for (int id : ids) {
                if (now.count(id) != 0) {
                    return false;
                }
            }
            return true;
        },
        timeout);
}

int fd_count()
{
    // Less the descriptor of the listing itself.
    return entries_of("/proc/self/fd") - 1;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout checks it once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Render::Render(int32_t channels, int32_t sample_rate)
{
    create_result_ = zarn_audio_render_create(&render_, channels, sample_rate);
}

Render::~Render()
{
    free();
}

void Render::free()
{
    zarn_audio_render_free(render_);
    render_ = nullptr;
}

bool Render::can_write()
{
    bool can_write = false;
    // A nonzero return fails the test, but the flag is still returned, false by default.
    EXPECT_EQ(render_->can_write_buffer(render_->handle, &can_write), 0);
    return can_write;
}

int64_t Render::position()
{
    int64_t frames = -1;
    if (render_->position(render_->handle, &frames) != 0) {
        return -1;
    }
    return frames;
}

int32_t Render::queued()
{
    // The queued count is read while holding audio_mutex.
    zarn_mutex_lock(record()->audio_mutex);
    const int32_t count = record()->circ_buffer->count;
    zarn_mutex_unlock(record()->audio_mutex);
    return count;
}

}  // namespace audio_test
