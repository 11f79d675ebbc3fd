// Fuzz target over the codec's reading of a movie: the headers, the video
// track (index, decoding, seeking) and every audio track (the Ogg Vorbis
// check, Tremor's open, decoding, seeking), all through file services that
// read the input from memory. No worker thread and no sound device.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/zarn_file.h"
#include "decoder/zarn_audio_track.h"
#include "decoder/zarn_movie_headers.h"
#include "decoder/zarn_video_track.h"
#include "zarn_handlers.h"
#include "zarn_results.h"

namespace {

const uint8_t* input_data = nullptr;
size_t input_size = 0;

// The `open` service: the input as a read-only stream in memory.
void* open_input(const char*, const char*)
{
    return fmemopen(const_cast<uint8_t*>(input_data), input_size, "rb");
}

void decode_movie()
{
    zarn_file* file = nullptr;
    if (zarn_file_create(&file, "input.zrn", true) != ZARN_OK) {
        return;
    }
    zarn_movie_headers headers;
    if (zarn_movie_headers_read(&headers, file) == ZARN_OK) {
        for (int32_t i = 0; i < headers.header.audio_track_count && i < 4; ++i) {
            zarn_audio_track* audio = nullptr;
            if (zarn_audio_track_create(&audio, &headers.audio_track_headers[i], file) == ZARN_OK) {
                uint8_t block[4096];
                for (int n = 0; n < 64; ++n) {
                    zarn_audio_track_decode_block(audio, block, sizeof(block));
                }
                zarn_audio_track_set_time(audio, 0.5);
                zarn_audio_track_decode_block(audio, block, sizeof(block));
                zarn_audio_track_free(audio);
            }
        }
        if (headers.header.video_track_count > 0) {
            zarn_video_track* video = nullptr;
            if (zarn_video_track_create(&video, &headers.video_track_headers[0], file,
                                        headers.header.frame_blob_size) == ZARN_OK) {
                for (int n = 0; n < 64; ++n) {
                    zarn_video_track_scan_ahead(video, 2);  // as the worker does between pictures
                    if (zarn_video_track_decode_frame(video) != ZARN_OK ||
                        zarn_packet_ends_stream(video->packet_header)) {
                        break;
                    }
                    if (video->picture != nullptr) {
                        zarn_video_track_get_frame_image(video);
                    }
                }
                zarn_video_track_set_time(video, 0.04);
                zarn_video_track_decode_frame(video);
                zarn_video_track_set_time(video, 1e6);  // scans on to the end first
                zarn_video_track_decode_frame(video);
                zarn_video_track_free(video);
            }
        }
    }
    zarn_movie_headers_free(&headers);
    zarn_file_free(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        const zarn_file_handlers handlers = {open_input,
                                             [](void* handle) { return fclose(static_cast<FILE*>(handle)); },
                                             [](void* buffer, size_t item, size_t count, void* handle) {
                                                 return fread(buffer, item, count, static_cast<FILE*>(handle));
                                             },
                                             [](const void*, size_t, size_t, void*) { return size_t{0}; },
                                             zarn_file_seek,
                                             zarn_file_tell,
                                             [](void* handle) { return feof(static_cast<FILE*>(handle)); }};
        // A memory stream has no descriptor to pread: installing the table
        // leaves no positioned read, and the index scan seeks and reads.
        zarn_set_file_handlers(&handlers);
        // The codec's error lines would drown the fuzzer's own output. Only
        // the stream they are written to goes elsewhere: descriptor 2 stays
        // open for libFuzzer's lines and the sanitizers' reports.
        if (FILE* quiet = fopen("/dev/null", "w")) {
            stderr = quiet;
        }
        return true;
    }();
    (void)installed;
    if (size == 0) {
        return 0;
    }
    input_data = data;
    input_size = size;
    decode_movie();
    return 0;
}
