// A movie's headers, read and checked: the movie header and the track
// headers, with each track's data position noted in memory. The decoder's
// initialisation reads them into its record; the zrn tool, the tests and
// the fuzz harness read them on their own, with no decoder.
#pragma once

#include <cstdint>

#include "../common/zarn_file.h"
#include "../common/zarn_format.h"

struct zarn_movie_headers {
    zarn_header header{};
    zarn_track_header* audio_track_headers = nullptr;  // header.audio_track_count records, or null
    zarn_track_header* video_track_headers = nullptr;  // header.video_track_count records, or null
};

// Reads the movie header and the track headers from `file`'s position (the
// start of the file) into `headers` (whose arrays must be null), with
// data_position filled in, checking the magic words, a complete encoding,
// the frame rate, the track counts, the picture size and the frame blob size
// against the file. Each failure is logged under zarn_decoder_initialise's
// name, or the examining step's own, one line each. Returns 0 or -10011 to
// -10013, -10016, -10018, -10024, -10039, -10048, -10055 or -10056, and
// the inner codes -10032 to -10036 of the examining steps (whose lines come
// first); on failure no header array is left.
int32_t zarn_movie_headers_read(zarn_movie_headers* headers, zarn_file* file);
// Reads header.audio_track_count track headers from the file position on,
// each followed by its data, into a new audio_track_headers (none for a
// count of 0). Returns 0, -10032 (allocation), -10033 (a header unreadable)
// or -10034 (the data cannot be skipped).
int32_t zarn_movie_headers_examine_audio(zarn_movie_headers* headers, zarn_file* file);
// Reads header.video_track_count track headers from the file position on
// into a new video_track_headers, data_position set to the packets that
// follow. Returns 0, -10035 (allocation) or -10036 (a header unreadable).
int32_t zarn_movie_headers_examine_video(zarn_movie_headers* headers, zarn_file* file);
// Releases the track header arrays (each only if present). Accepts null.
void zarn_movie_headers_free(zarn_movie_headers* headers);
