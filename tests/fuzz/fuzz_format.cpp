// Fuzz targets over zrn's foreign formats, one per format, chosen when
// compiled (ZARN_FUZZ_FORMAT). Each reads the input with its format's
// reader, then takes it as far as zrn takes such a file:
//   1 Ogg Vorbis: the tools' reader and writer, then (with every page's
//     checksum made right, so that mutations reach the packets) the codec's
//     check and, when that passes, Tremor: open, decode, seek.
//   2 WebM: the reader, then `zrn remux` both ways: a WebM input to a movie
//     and back; an input that starts as a movie does (the corpus holds the
//     test movies too) to WebM and back.
//   3 Y4M: the reader, then `zrn create` with the input as its pictures.
//   4 WAV: the reader, then `zrn create` with the input as its sound.
// The commands write their files into a scratch folder of the process.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "formats/ogg_vorbis.h"
#include "formats/wav.h"
#include "formats/webm.h"
#include "formats/y4m.h"

#if ZARN_FUZZ_FORMAT == 1
#include "decoder/zarn_audio_track.h"
#include "decoder/zarn_vorbis_check.h"
#else
#include "commands/commands.h"  // create.cpp brings the encoder's leak suppressions
#endif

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

#if ZARN_FUZZ_FORMAT == 1

// Makes the checksum of every whole page right; bytes that are no page are
// left as they are.
void repair_checksums(std::vector<uint8_t>* ogg)
{
    size_t at = 0;
    while (at + 27 <= ogg->size() && memcmp(ogg->data() + at, "OggS", 4) == 0) {
        uint8_t* page = ogg->data() + at;
        const size_t segments = page[26];
        if (ogg->size() - at < 27 + segments) {
            return;
        }
        size_t size = 27 + segments;
        for (size_t i = 0; i < segments; ++i) {
            size += page[27 + i];
        }
        if (ogg->size() - at < size) {
            return;
        }
        memset(page + 22, 0, 4);
        const uint32_t crc = zarn_ogg_crc(0, page, size);
        memcpy(page + 22, &crc, 4);
        at += size;
    }
}

void decode_with_tremor(const std::vector<uint8_t>& ogg)
{
    if (zarn_vorbis_check_stream(ogg.data(), ogg.size(), nullptr) != nullptr) {
        return;
    }
    zarn_mem_file source = {ogg.data(), ogg.data(), static_cast<int64_t>(ogg.size())};
    const ov_callbacks callbacks = {zarn_mem_file_read, zarn_mem_file_seek, zarn_mem_file_close, zarn_mem_file_tell};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) < 0) {
        return;
    }
    char block[4096];
    int section = 0;
    for (int n = 0; n < 256 && ov_read(&file, block, sizeof(block), &section) > 0; ++n) {
    }
    ov_time_seek(&file, 100);
    ov_read(&file, block, sizeof(block), &section);
    ov_clear(&file);
}

#else

// A scratch folder of this process, for the files the commands write; it
// goes when the process ends. Empty when it cannot be made.
std::string scratch_folder;

void remove_scratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch_folder, ignored);
}

const std::string& scratch()
{
    static const bool made = [] {
        const char* base = getenv("TMPDIR");
        std::string name = std::string(base != nullptr ? base : "/tmp") + "/zarn-fuzz-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) {
            scratch_folder = name;
            atexit(remove_scratch);
        }
        return true;
    }();
    (void)made;
    return scratch_folder;
}

[[maybe_unused]] std::string scratch_file(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = scratch() + "/" + name;
    if (FILE* out = fopen(path.c_str(), "wb")) {
        if (size > 0) {  // an empty input comes with no data at all
            fwrite(data, 1, size, out);
        }
        fclose(out);
    }
    return path;
}

int run(const cli_command_syntax& syntax, int (*command)(const cli_args&), std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return cli_run(syntax, command, static_cast<int>(args.size()), argv.data());
}

#endif

void read_format(const uint8_t* data, size_t size)
{
    std::string error;
#if ZARN_FUZZ_FORMAT == 1
    vorbis_stream stream;
    if (ogg_vorbis_read(data, size, &stream, &error)) {
        std::vector<uint8_t> ogg;
        ogg_vorbis_build(stream, &ogg, &error);
    }
    std::vector<uint8_t> repaired(data, data + size);
    repair_checksums(&repaired);
    decode_with_tremor(repaired);
#else
    memory_file file(data, size);
    if (file.path.empty()) {
        return;
    }
    if (scratch().empty()) {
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
    const bool movie = size >= 8 && memcmp(data, "KTW ZARN", 8) == 0;
    const std::string in = scratch_file(movie ? "in.zrn" : "in.webm", data, size);
    const std::string there = scratch() + (movie ? "/there.webm" : "/there.zrn");
    const std::string back = scratch() + (movie ? "/back.zrn" : "/back.webm");
    if (run(zrn_remux_syntax(), zrn_remux, {"remux", in, there}) == 0) {
        run(zrn_remux_syntax(), zrn_remux, {"remux", there, back});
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
    run(zrn_create_syntax(), zrn_create,
        {"create", "-o", scratch() + "/out.zrn", "--video", file.path, "--keyint", "3"});
#elif ZARN_FUZZ_FORMAT == 4
    wav_audio audio;
    wav_read(file.path.c_str(), &audio, &error);
    // Pictures for the movie: one 16x16 picture.
    static const std::string pictures = [] {
        std::string y4m = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
        y4m.append(16 * 16 + 2 * 8 * 8, '\x80');
        return scratch_file("pictures.y4m", reinterpret_cast<const uint8_t*>(y4m.data()), y4m.size());
    }();
    run(zrn_create_syntax(), zrn_create,
        {"create", "-o", scratch() + "/out.zrn", "--video", pictures, "--audio", file.path});
#endif
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if ZARN_FUZZ_FORMAT != 1
    // The commands' error lines would drown the fuzzer's own output; only
    // the streams go elsewhere, descriptors 1 and 2 stay for libFuzzer's
    // lines and the sanitizers' reports.
    static const bool quiet = [] {
        if (FILE* null = fopen("/dev/null", "w")) {
            stderr = null;
            stdout = null;
        }
        return true;
    }();
    (void)quiet;
#endif
    read_format(data, size);
    return 0;
}
