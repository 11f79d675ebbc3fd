// Writes a test movie through the project's writer from packets the test
// already holds: the begin, add and finish steps in one call, so a test
// states only what its movie is made of.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "writer/zarn_writer.h"

// One video packet: its time (100-ns units), whether it is a key frame, and
// its VP8 bytes, which stay the caller's.
struct movie_packet {
    int64_t timestamp = 0;
    bool key_frame = false;
    std::span<const uint8_t> data;
};

// A movie's description with what the tests share: a video track named
// "Video" at 25 frames per second unless the test says otherwise, no audio
// track. The test sets what else differs on the record it gets.
zarn_writer_movie movie_description(int32_t width, int32_t height, int32_t frame_rate_numerator = 25,
                                    int32_t frame_rate_denominator = 1);

struct movie_build {
    zarn_writer_options options;  // ways to write the movie wrong on purpose
    int64_t duration = -1;        // as zarn_writer_finish takes it
};

// Writes `movie` with `packets` to `path`. Returns false when the writer
// fails (it prints why; the file is left as far as it got). `layout`, when
// not null, receives where each record lies.
bool build_movie(const std::string& path, const zarn_writer_movie& movie, const std::vector<movie_packet>& packets,
                 const movie_build& build = {}, zarn_movie_layout* layout = nullptr);
