// Fuzz targets over the foreign-format readers of zrn, one per format,
// chosen when compiled (ZARN_FUZZ_FORMAT): each is fed the input as a whole
// file (the readers that take a path get a memory file's /proc path).
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "formats/ogg_vorbis.h"
#include "formats/wav.h"
#include "formats/webm.h"
#include "formats/y4m.h"

namespace {

// The input as a file; the path stays valid while the object lives.
struct memory_file {
    int fd = -1;
    std::string path;
    memory_file(const uint8_t* data, size_t size)
    {
        fd = memfd_create("fuzz-input", 0);
        if (fd >= 0 && (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size))) {
            path = "/proc/self/fd/" + std::to_string(fd);
        }
    }
    ~memory_file()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

void read_format(const uint8_t* data, size_t size)
{
    std::string error;
#if ZARN_FUZZ_FORMAT == 1
    vorbis_stream stream;
    if (ogg_vorbis_read(data, size, &stream, &error)) {
        std::vector<uint8_t> ogg;
        ogg_vorbis_build(stream, &ogg, &error);
    }
#else
    memory_file file(data, size);
    if (file.path.empty()) {
        return;
    }
#if ZARN_FUZZ_FORMAT == 2
    webm_file webm;
    if (webm_read(file.path.c_str(), &webm, &error)) {
        FILE* in = fopen(file.path.c_str(), "rb");
        std::vector<uint8_t> frame;
        for (size_t i = 0; in != nullptr && i < webm.frames.size() && i < 256; ++i) {
            webm_read_frame_data(in, webm.frames[i], &frame, &error);
        }
        if (in != nullptr) {
            fclose(in);
        }
    }
#elif ZARN_FUZZ_FORMAT == 3
    y4m_reader reader;
    if (y4m_reader_open(&reader, file.path.c_str(), &error)) {
        // Memory for one picture only when the file holds one.
        std::vector<uint8_t> planes;
        bool got = true;
        for (int n = 0; n < 8 && got && size >= y4m_frame_size(reader.width, reader.height); ++n) {
            if (!y4m_reader_read_frame(&reader, &planes, &got, &error)) {
                break;
            }
        }
        y4m_reader_close(&reader);
    }
#elif ZARN_FUZZ_FORMAT == 4
    wav_audio audio;
    wav_read(file.path.c_str(), &audio, &error);
#endif
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    read_format(data, size);
    return 0;
}
