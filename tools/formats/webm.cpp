/*
 * Writes a WebM file from tracks and frames, and reads one back as track entries plus frame
 * positions. Writing runs webm_begin, webm_add_frame per frame, then webm_finish or webm_abandon.
 * Begin writes the EBML header, a Segment with a placeholder size, a zeroed SeekHead, a
 * zero-duration Info and the Tracks. Frames gather in the writer's cluster buffer, which is
 * written out whenever a new cluster starts. Finish appends Cues and rewrites the placeholders in
 * place, each keeping its byte length. Reading feeds libwebm's parser a gatherer callback that
 * notes where each frame's bytes lie, and webm_read_frame_data loads them later.
 */
#include "formats/webm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include "common/zarn_checked_math.h"
#include "common/error.h"

namespace {

// ---- EBML encoding ----

using bytes = std::vector<uint8_t>;

// Element IDs with their length marker bits included; put_id writes each one unchanged and takes
// its byte count from the value.
constexpr uint32_t ID_EBML = 0x1A45DFA3;
constexpr uint32_t ID_EBML_VERSION = 0x4286;
constexpr uint32_t ID_EBML_READ_VERSION = 0x42F7;
constexpr uint32_t ID_EBML_MAX_ID_LENGTH = 0x42F2;
constexpr uint32_t ID_EBML_MAX_SIZE_LENGTH = 0x42F3;
constexpr uint32_t ID_DOC_TYPE = 0x4282;
constexpr uint32_t ID_DOC_TYPE_VERSION = 0x4287;
constexpr uint32_t ID_DOC_TYPE_READ_VERSION = 0x4285;
constexpr uint32_t ID_SEGMENT = 0x18538067;
constexpr uint32_t ID_SEEK_HEAD = 0x114D9B74;
constexpr uint32_t ID_SEEK = 0x4DBB;
constexpr uint32_t ID_SEEK_ID = 0x53AB;
constexpr uint32_t ID_SEEK_POSITION = 0x53AC;
constexpr uint32_t ID_INFO = 0x1549A966;
constexpr uint32_t ID_TIMECODE_SCALE = 0x2AD7B1;
constexpr uint32_t ID_DURATION = 0x4489;
constexpr uint32_t ID_MUXING_APP = 0x4D80;
constexpr uint32_t ID_WRITING_APP = 0x5741;
constexpr uint32_t ID_TRACKS = 0x1654AE6B;
constexpr uint32_t ID_TRACK_ENTRY = 0xAE;
constexpr uint32_t ID_TRACK_NUMBER = 0xD7;
constexpr uint32_t ID_TRACK_UID = 0x73C5;
constexpr uint32_t ID_TRACK_TYPE = 0x83;
constexpr uint32_t ID_FLAG_LACING = 0x9C;
constexpr uint32_t ID_DEFAULT_DURATION = 0x23E383;
constexpr uint32_t ID_NAME = 0x536E;
constexpr uint32_t ID_CODEC_ID = 0x86;
constexpr uint32_t ID_CODEC_PRIVATE = 0x63A2;
constexpr uint32_t ID_VIDEO = 0xE0;
constexpr uint32_t ID_PIXEL_WIDTH = 0xB0;
constexpr uint32_t ID_PIXEL_HEIGHT = 0xBA;
constexpr uint32_t ID_AUDIO = 0xE1;
constexpr uint32_t ID_SAMPLING_FREQUENCY = 0xB5;
constexpr uint32_t ID_CHANNELS = 0x9F;
constexpr uint32_t ID_CLUSTER = 0x1F43B675;
constexpr uint32_t ID_TIMECODE = 0xE7;
constexpr uint32_t ID_SIMPLE_BLOCK = 0xA3;
constexpr uint32_t ID_BLOCK_GROUP = 0xA0;
constexpr uint32_t ID_BLOCK = 0xA1;
constexpr uint32_t ID_DISCARD_PADDING = 0x75A2;
constexpr uint32_t ID_CUES = 0x1C53BB6B;
constexpr uint32_t ID_CUE_POINT = 0xBB;
constexpr uint32_t ID_CUE_TIME = 0xB3;
constexpr uint32_t ID_CUE_TRACK_POSITIONS = 0xB7;
constexpr uint32_t ID_CUE_TRACK = 0xF7;
constexpr uint32_t ID_CUE_CLUSTER_POSITION = 0xF1;

// Every timecode written is counted in these ticks, and Info declares this scale.
constexpr uint64_t TIMECODE_SCALE = 1000000;  // 1 ms

void put_id(bytes* out, uint32_t id)
{
    // The byte count is set by the highest non-zero byte, so 0xAE takes one byte, 0x4286 two and
    // 0x1A45DFA3 four; the bytes go out most significant first.
    int length = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = length - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(id >> (8 * i)));
    }
}

// An element size as an EBML variable-length integer of `length` bytes
// (0: the shortest that holds it).
void put_size(bytes* out, uint64_t size, int length = 0)
{
    if (length == 0) {
        length = 1;
        // The length grows until the value fits in 7*length bits without being all ones. For
        // example, 126 fits in one byte (0xFE), but 127 would be 0xFF, the all-ones pattern EBML
        // reserves for an unknown size, so it takes two bytes (0x40 0x7F).
        while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1) {
            length += 1;
        }
    }
    // The marker is a single 1 bit just above the data bits. With length 8 and a size of 5, the
    // bytes are 0x01, then six zeros, then 0x05. A caller passing a fixed length must keep size
    // below 2^(7*length).
    const uint64_t marked = size | (uint64_t{1} << (7 * length));
    for (int i = length - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(marked >> (8 * i)));
    }
}

// Writes a complete element: the ID, the shortest size, then the payload bytes.
void put_binary(bytes* out, uint32_t id, const uint8_t* data, size_t size)
{
    put_id(out, id);
    put_size(out, size);
    out->insert(out->end(), data, data + size);
}

// Master elements are built fully in memory first, so their exact size is known and written ahead
// of their children.
void put_master(bytes* out, uint32_t id, const bytes& children)
{
    put_binary(out, id, children.data(), children.size());
}

void put_string(bytes* out, uint32_t id, const std::string& text)
{
    put_binary(out, id, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// An unsigned integer in the fewest bytes, or exactly `length` bytes.
void put_uint(bytes* out, uint32_t id, uint64_t value, int length = 0)
{
    // The shortest length is the count of bytes up to the highest non-zero one, with at least one.
    // So 0 takes one zero byte, and 1,000,000 (0x0F4240) takes three.
    if (length == 0) {
        length = 1;
        while (length < 8 && (value >> (8 * length)) != 0) {
            length += 1;
        }
    }
    put_id(out, id);
    put_size(out, static_cast<uint64_t>(length));
    for (int i = length - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void put_int(bytes* out, uint32_t id, int64_t value)
{
    int length = 1;
    // Picks the smallest two's-complement width: 127 fits one byte, 128 needs two (0x00 0x80), and
    // -129 needs two (0xFF 0x7F).
    while (length < 8 && (value < -(int64_t{1} << (8 * length - 1)) || value >= (int64_t{1} << (8 * length - 1)))) {
        length += 1;
    }
    put_id(out, id);
    put_size(out, static_cast<uint64_t>(length));
    for (int i = length - 1; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
}

// Always eight bytes, the double's IEEE bits most significant first, so Info keeps one size
// whatever its duration.
void put_float(bytes* out, uint32_t id, double value)
{
    uint64_t bits = 0;
    memcpy(&bits, &value, sizeof(bits));
    put_id(out, id);
    put_size(out, 8);
    for (int i = 7; i >= 0; --i) {
        out->push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
}

// Overwrites bytes at an absolute file offset. webm_finish uses it to patch placeholders with data
// of the same byte length.
bool write_at(FILE* file, int64_t position, const bytes& data)
{
    return fseeko(file, position, SEEK_SET) == 0 && (data.empty() || fwrite(data.data(), data.size(), 1, file) == 1);
}

// Converts nanoseconds to TIMECODE_SCALE ticks, rounded to the nearest, so 2,400,000 ns gives 2.
int64_t timecode_of(int64_t ns)
{
    // Dividing by the scale always fits; only the rounding could overflow.
    int64_t timecode = 0;
    zarn_checked_rescale(ns, 1, static_cast<int64_t>(TIMECODE_SCALE), zarn_rounding::nearest, &timecode);
    return timecode;
}

// The SeekHead with fixed-size positions, so that it keeps its size when it
// is written again at the end with the real ones.
bytes seek_head(int64_t info, int64_t tracks, int64_t cues)
{
    // Positions are relative to the start of the Segment's data, as webm_finish passes them. The
    // three entries point at Info, Tracks and Cues.
    const std::pair<uint32_t, int64_t> entries[] = {{ID_INFO, info}, {ID_TRACKS, tracks}, {ID_CUES, cues}};
    bytes children;
    for (const auto& [id, position] : entries) {
        bytes seek;
        bytes id_bytes;
        put_id(&id_bytes, id);
        put_binary(&seek, ID_SEEK_ID, id_bytes.data(), id_bytes.size());
        put_uint(&seek, ID_SEEK_POSITION, static_cast<uint64_t>(position), 8);
        put_master(&children, ID_SEEK, seek);
    }
    bytes out;
    put_master(&out, ID_SEEK_HEAD, children);
    return out;
}

// Builds Info with the duration in ticks. Every child has a length that does not depend on the
// duration, which lets webm_finish write it over the zero-duration copy.
bytes info(double duration_timecodes)
{
    bytes children;
    put_uint(&children, ID_TIMECODE_SCALE, TIMECODE_SCALE);
    put_float(&children, ID_DURATION, duration_timecodes);
    put_string(&children, ID_MUXING_APP, "zrn");
    put_string(&children, ID_WRITING_APP, "zrn remux");
    bytes out;
    put_master(&out, ID_INFO, children);
    return out;
}

// Writes one TrackEntry per track, in the given order. The UID reuses the track number, and lacing
// is declared off because blocks are written one frame each. Only video and audio tracks get a
// Video or Audio child.
bytes tracks_element(const std::vector<webm_track>& tracks)
{
    bytes children;
    for (const webm_track& track : tracks) {
        bytes entry;
        put_uint(&entry, ID_TRACK_NUMBER, track.number);
        put_uint(&entry, ID_TRACK_UID, track.number);
        put_uint(&entry, ID_TRACK_TYPE, track.type);
        put_uint(&entry, ID_FLAG_LACING, 0);
        if (track.default_duration != 0) {
            put_uint(&entry, ID_DEFAULT_DURATION, track.default_duration);
        }
        if (!track.name.empty()) {
            put_string(&entry, ID_NAME, track.name);
        }
        put_string(&entry, ID_CODEC_ID, track.codec_id);
        if (!track.codec_private.empty()) {
            put_binary(&entry, ID_CODEC_PRIVATE, track.codec_private.data(), track.codec_private.size());
        }
        bytes details;
        if (track.type == WEBM_TRACK_TYPE_VIDEO) {
            put_uint(&details, ID_PIXEL_WIDTH, track.width);
            put_uint(&details, ID_PIXEL_HEIGHT, track.height);
            put_master(&entry, ID_VIDEO, details);
        } else if (track.type == WEBM_TRACK_TYPE_AUDIO) {
            put_float(&details, ID_SAMPLING_FREQUENCY, track.sampling_frequency);
            put_uint(&details, ID_CHANNELS, track.channels);
            put_master(&entry, ID_AUDIO, details);
        }
        put_master(&children, ID_TRACK_ENTRY, entry);
    }
    bytes out;
    put_master(&out, ID_TRACKS, children);
    return out;
}

// Writes the buffered cluster at the current end of the file, wrapped with its now-known size, and
// empties the buffer. With no open cluster it does nothing. The buffer is cleared and the cluster
// closed even when the write fails.
bool flush_cluster(webm_writer* writer, std::string* error)
{
    if (!writer->cluster_open) {
        return true;
    }
    bytes out;
    put_master(&out, ID_CLUSTER, writer->cluster);
    writer->cluster.clear();
    writer->cluster_open = false;
    return fwrite(out.data(), out.size(), 1, writer->file) == 1 || fail(error, "can't write the file");
}

}  // namespace

// Writes everything before the first cluster and records the offsets webm_finish needs: where the
// Segment size goes, where Segment data starts, and where the SeekHead and Info sit. Segment data
// start is the base of every SeekHead and Cue position.
bool webm_begin(webm_writer* writer, const char* path, const std::vector<webm_track>& tracks, std::string* error)
{
    *writer = webm_writer{};
    writer->tracks = tracks;
    writer->file = fopen(path, "wb");
    if (writer->file == nullptr) {
        return fail(error, "can't create the file");
    }
    bytes header_children;
    put_uint(&header_children, ID_EBML_VERSION, 1);
    put_uint(&header_children, ID_EBML_READ_VERSION, 1);
    put_uint(&header_children, ID_EBML_MAX_ID_LENGTH, 4);
    put_uint(&header_children, ID_EBML_MAX_SIZE_LENGTH, 8);
    put_string(&header_children, ID_DOC_TYPE, "webm");
    put_uint(&header_children, ID_DOC_TYPE_VERSION, 4);  // DiscardPadding came with version 4
    put_uint(&header_children, ID_DOC_TYPE_READ_VERSION, 2);
    bytes out;
    put_master(&out, ID_EBML, header_children);
    put_id(&out, ID_SEGMENT);
    // Offset of the 8-byte size placeholder. Eight bytes hold any segment size, so the final value
    // fits the same space.
    writer->segment_size_at = static_cast<int64_t>(out.size());
    put_size(&out, 0, 8);  // written at the end
    // Segment data begins right after the size field, and positions in the SeekHead and Cues count
    // from here.
    writer->segment_data = static_cast<int64_t>(out.size());

    writer->seek_head_at = static_cast<int64_t>(out.size());
    // A placeholder with zero positions, rewritten in place by webm_finish.
    const bytes head = seek_head(0, 0, 0);
    out.insert(out.end(), head.begin(), head.end());
    writer->info_at = static_cast<int64_t>(out.size());
    const bytes info_bytes = info(0);
    out.insert(out.end(), info_bytes.begin(), info_bytes.end());
    writer->tracks_at = static_cast<int64_t>(out.size());
    const bytes tracks_bytes = tracks_element(tracks);
    out.insert(out.end(), tracks_bytes.begin(), tracks_bytes.end());
    // The whole prefix goes out in one write, which leaves the file positioned where the first
    // cluster will start.
    return fwrite(out.data(), out.size(), 1, writer->file) == 1 || fail(error, "can't write the file");
}

// Appends one frame as a block to the open cluster, starting a new cluster first when needed, and
// adds a cue for a video key frame. The timestamp is in nanoseconds.
bool webm_add_frame(webm_writer* writer, uint64_t track, int64_t timestamp, bool key_frame, const uint8_t* data,
                    size_t size, int64_t discard_padding, std::string* error)
{
    // The track number is written as a one-byte variable-length integer (0x80 | track), whose data
    // bits allow 1 to 126; 127 would be all ones.
    if (track == 0 || track > 126) {
        return fail(error, "too many tracks for the WebM file");
    }
    const int64_t time = timecode_of(timestamp);
    const webm_track* entry = nullptr;
    // A linear search: if numbers repeat, the last matching track wins, and an unknown track is
    // treated as not video.
    for (const webm_track& candidate : writer->tracks) {
        if (candidate.number == track) {
            entry = &candidate;
        }
    }
    const bool video = entry != nullptr && entry->type == WEBM_TRACK_TYPE_VIDEO;
    // Blocks carry their time as a signed 16-bit offset from their cluster's.
    const bool out_of_reach = writer->cluster_open &&
        (time - writer->cluster_time > std::numeric_limits<int16_t>::max() ||
         time - writer->cluster_time < std::numeric_limits<int16_t>::min());
    // A new cluster starts when none is open, when a video key frame arrives while the open
    // cluster has content, or when the offset would not fit. An open cluster always holds at least
    // its Timecode, so every video key frame starts a cluster. For example, with the cluster at
    // 1000 ticks, a frame at 33,768 is 32,768 ahead and opens a new one.
    if (!writer->cluster_open || (video && key_frame && !writer->cluster.empty()) || out_of_reach) {
        if (!flush_cluster(writer, error)) {
            return false;
        }
        writer->cluster_open = true;
        // Clamped at zero because the Timecode is written unsigned.
        writer->cluster_time = std::max<int64_t>(time, 0);
        put_uint(&writer->cluster, ID_TIMECODE, static_cast<uint64_t>(writer->cluster_time));
        if (time < 0) {
            return fail(error, "a frame lies before the start of the file");
        }
    }
    if (video && key_frame) {
        // The cluster holding this key frame has just been started and not yet written, so the
        // current end of the file is where it will begin. Subtracting segment_data gives the
        // Segment-relative position that Cues need.
        const int64_t cluster_at = ftello(writer->file) - writer->segment_data;
        // Only one cue per time: a second key frame at the same tick adds none.
        if (writer->cues.empty() || writer->cues.back().time != static_cast<uint64_t>(time)) {
            writer->cues.push_back({static_cast<uint64_t>(time), track, static_cast<uint64_t>(cluster_at)});
        }
    }
    // This fits in 16 bits because a new cluster was started otherwise. For example, cluster 1000
    // and time 1250 give 250, written as 0x00 0xFA, and -2 is written as 0xFF 0xFE.
    const int16_t relative = static_cast<int16_t>(time - writer->cluster_time);
    // Block header: the track number as one byte, then the relative time big-endian, then a flags
    // byte.
    bytes block = {static_cast<uint8_t>(0x80 | track), static_cast<uint8_t>(static_cast<uint16_t>(relative) >> 8),
                   static_cast<uint8_t>(relative & 0xFF)};
    // A frame with discard padding goes in a BlockGroup, which can carry DiscardPadding. Its Block
    // flags are 0 and no reference is written, which the gatherer below counts as a key frame.
    if (discard_padding > 0) {
        block.push_back(0);
        block.insert(block.end(), data, data + size);
        bytes group;
        put_binary(&group, ID_BLOCK, block.data(), block.size());
        put_int(&group, ID_DISCARD_PADDING, discard_padding);
        put_master(&writer->cluster, ID_BLOCK_GROUP, group);
    } else {
        // In a SimpleBlock's flags, 0x80 marks a key frame.
        block.push_back(key_frame ? 0x80 : 0x00);
        block.insert(block.end(), data, data + size);
        put_binary(&writer->cluster, ID_SIMPLE_BLOCK, block.data(), block.size());
    }
    return true;
}

// Completes the file: flushes the last cluster, appends Cues at the end, then patches the Segment
// size, SeekHead and Info in place. The duration is in nanoseconds and is turned into ticks as a
// double, so 5,000,000,000 ns becomes 5000.0. The file is closed in every case.
bool webm_finish(webm_writer* writer, int64_t duration, std::string* error)
{
    bool ok = flush_cluster(writer, error);
    // Cues start where the last cluster ended; the offset is taken before writing so the SeekHead
    // can point at them.
    const int64_t cues_at = ftello(writer->file);
    if (ok) {
        bytes children;
        for (const webm_cue& cue : writer->cues) {
            bytes point;
            put_uint(&point, ID_CUE_TIME, cue.time);
            bytes positions;
            put_uint(&positions, ID_CUE_TRACK, cue.track);
            put_uint(&positions, ID_CUE_CLUSTER_POSITION, cue.cluster_position);
            put_master(&point, ID_CUE_TRACK_POSITIONS, positions);
            put_master(&children, ID_CUE_POINT, point);
        }
        bytes cues;
        put_master(&cues, ID_CUES, children);
        ok = fwrite(cues.data(), cues.size(), 1, writer->file) == 1;
    }
    const int64_t end = ftello(writer->file);
    if (ok) {
        bytes size;
        // The Segment size covers everything after its own size field, clusters and Cues included,
        // in the same 8 bytes reserved at begin.
        put_size(&size, static_cast<uint64_t>(end - writer->segment_data), 8);
        ok = write_at(writer->file, writer->segment_size_at, size) &&
            write_at(writer->file, writer->seek_head_at,
                     seek_head(writer->info_at - writer->segment_data, writer->tracks_at - writer->segment_data,
                               cues_at - writer->segment_data)) &&
            write_at(writer->file, writer->info_at,
                     info(static_cast<double>(duration) / static_cast<double>(TIMECODE_SCALE)));
    }
    const bool closed = fclose(writer->file) == 0;
    writer->file = nullptr;
    return (ok && closed) || fail(error, "can't write the file");
}

// Closes the file without patching, so the placeholders from webm_begin stay as they were written.
void webm_abandon(webm_writer* writer)
{
    if (writer->file != nullptr) {
        fclose(writer->file);
        writer->file = nullptr;
    }
}

namespace {

// Codes of our own for the parser's callbacks (positive, as libwebm asks).
constexpr int32_t STATUS_TIME_OUT_OF_RANGE = 1;
constexpr int32_t STATUS_NO_CLUSTER_TIME = 2;

// Gathers what webm_read keeps.
class gatherer : public webm::Callback {
public:
    // Fills the given webm_file as libwebm reports elements: track entries, Info values, and one
    // webm_frame per frame with its time, flags and byte position. Frame payloads are skipped, and
    // only their positions are kept for webm_read_frame_data.
    explicit gatherer(webm_file* file) : file_(file) {}

    // Set when the parser reports these elements; webm_read rejects a file that lacks either.
    bool saw_ebml = false;
    bool saw_segment = false;

    webm::Status OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) override
    {
        saw_ebml = true;
        file_->doc_type = ebml.doc_type.value();
        return webm::Status(webm::Status::kOkCompleted);
    }

    // kRead makes the parser descend into the Segment instead of skipping it.
    webm::Status OnSegmentBegin(const webm::ElementMetadata&, webm::Action* action) override
    {
        saw_segment = true;
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override
    {
        file_->timecode_scale = info.timecode_scale.value();
        // -1 marks an absent duration.
        file_->duration = info.duration.is_present() ? info.duration.value() : -1;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override
    {
        webm_track track;
        track.number = entry.track_number.value();
        track.type = static_cast<uint64_t>(entry.track_type.value());
        track.codec_id = entry.codec_id.value();
        track.name = entry.name.value();
        track.codec_private = entry.codec_private.value();
        // An absent DefaultDuration becomes 0, which tracks_element treats as none.
        track.default_duration = entry.default_duration.is_present() ? entry.default_duration.value() : 0;
        if (entry.video.is_present()) {
            track.width = entry.video.value().pixel_width.value();
            track.height = entry.video.value().pixel_height.value();
        }
        if (entry.audio.is_present()) {
            track.sampling_frequency = entry.audio.value().sampling_frequency.value();
            track.channels = entry.audio.value().channels.value();
        }
        // A track counts as encoded only when ContentEncodings is present and holds at least one
        // entry.
        track.encoded = entry.content_encodings.is_present() && !entry.content_encodings.value().encodings.empty();
        file_->tracks.push_back(track);
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                                webm::Action* action) override
    {
        // A cluster without a Timecode is remembered here and fails at its first block, in
        // begin_block.
        cluster_time_known_ = cluster.timecode.is_present();
        cluster_time_ = cluster.timecode.value();
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                    webm::Action* action) override
    {
        *action = webm::Action::kRead;
        return begin_block(block, block.is_key_frame);
    }

    webm::Status OnBlockGroupBegin(const webm::ElementMetadata&, webm::Action* action) override
    {
        // This group's frames will be appended from this index. OnBlockGroupEnd patches them once
        // the group's references and DiscardPadding have been read, which can come after the
        // Block.
        group_first_frame_ = file_->frames.size();
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block, webm::Action* action) override
    {
        *action = webm::Action::kRead;
        // Whether the frame is a key frame is unknown until the group ends, so false for now.
        return begin_block(block, false);
    }

    webm::Status OnBlockGroupEnd(const webm::ElementMetadata&, const webm::BlockGroup& group) override
    {
        // A Block is a key frame when it refers to no other.
        const bool key_frame = group.references.empty();
        const int64_t padding = group.discard_padding.is_present() ? group.discard_padding.value() : 0;
        // Every frame from the group's Block, laced ones included, gets the same flags.
        for (size_t i = group_first_frame_; i < file_->frames.size(); ++i) {
            file_->frames[i].key_frame = key_frame;
            file_->frames[i].discard_padding = padding;
        }
        return webm::Status(webm::Status::kOkCompleted);
    }

    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* reader,
                         std::uint64_t* bytes_remaining) override
    {
        // The parser may call again for the same frame when a skip stops short. Only the first
        // call, with nothing consumed yet, records the frame.
        if (*bytes_remaining == metadata.size) {  // not a resumed call
            webm_frame frame = block_;
            frame.position = metadata.position;
            frame.size = metadata.size;
            file_->frames.push_back(frame);
        }
        // The payload is skipped, not read; webm_read_frame_data reads it later from the position
        // noted.
        return Skip(reader, bytes_remaining);
    }

private:
    // Computes the block's time in nanoseconds as (cluster timecode + block offset) × timecode
    // scale, refusing any step that overflows int64. For example, cluster 1000, offset -5 and
    // scale 1,000,000 give 995,000,000 ns. The result becomes the template each frame of the block
    // copies.
    webm::Status begin_block(const webm::Block& block, bool key_frame)
    {
        if (!cluster_time_known_) {
            return webm::Status(STATUS_NO_CLUSTER_TIME);
        }
        int64_t timecode = 0;
        int64_t ns = 0;
        if (cluster_time_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
            file_->timecode_scale > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
            !zarn_checked_add(static_cast<int64_t>(cluster_time_), block.timecode, &timecode) ||
            !zarn_checked_multiply(timecode, static_cast<int64_t>(file_->timecode_scale), &ns)) {
            return webm::Status(STATUS_TIME_OUT_OF_RANGE);
        }
        block_ = webm_frame{};
        block_.track = block.track_number;
        block_.timestamp = ns;
        block_.key_frame = key_frame;
        // A laced block yields several frames, all sharing this time.
        block_.laced = block.num_frames > 1;
        return webm::Status(webm::Status::kOkCompleted);
    }

    // Not owned; it must outlive the parser run.
    webm_file* file_;
    bool cluster_time_known_ = false;
    uint64_t cluster_time_ = 0;
    // Holds the current block's shared values between begin_block and OnFrame.
    webm_frame block_;
    size_t group_first_frame_ = 0;
};

}  // namespace

// Parses the file at path into file, resetting file first. On failure, file keeps whatever was
// gathered before the parser stopped.
bool webm_read(const char* path, webm_file* file, std::string* error)
{
    *file = webm_file{};
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr) {
        return fail(error, std::string("can't open the file (") + strerror(errno) + ")");
    }
    webm::FileReader reader(stream);
    webm::WebmParser parser;
    gatherer callback(file);
    webm::Status status = parser.Feed(&callback, &reader);
    // A short read only asks to be fed again; a file gives no more later.
    for (int tries = 0; status.code == webm::Status::kOkPartial && tries < 16; ++tries) {
        status = parser.Feed(&callback, &reader);
    }
    // The codes from begin_block are checked first, so they get their own messages before the
    // general test.
    if (status.code == STATUS_NO_CLUSTER_TIME) {
        return fail(error, "damaged WebM file: a cluster has no timecode");
    }
    if (status.code == STATUS_TIME_OUT_OF_RANGE) {
        return fail(error, "damaged WebM file: a block's time is out of range");
    }
    if (status.code == webm::Status::kEndOfFile) {
        return fail(error, "the WebM file is cut short");
    }
    if (!status.completed_ok()) {
        return fail(error, "not a WebM file, or a damaged one (the parser stops with code " +
                               std::to_string(status.code) + ")");
    }
    // Both doc types are accepted, and a file without an EBML header element never sets doc_type.
    if (!callback.saw_ebml || (file->doc_type != "webm" && file->doc_type != "matroska")) {
        return fail(error, "not a WebM file");
    }
    if (!callback.saw_segment) {
        return fail(error, "the WebM file has no segment");
    }
    return true;
}

// Loads one frame's bytes into data, using the position and size recorded by webm_read.
bool webm_read_frame_data(FILE* file, const webm_frame& frame, std::vector<uint8_t>* data, std::string* error)
{
    // The bounds keep the size addressable and the position representable as a signed offset for
    // fseeko.
    if (frame.size > static_cast<uint64_t>(std::numeric_limits<uint32_t>::max()) ||
        frame.position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fail(error, "a frame is too large");
    }
    // A frame is believed only as far as the file holds its bytes, so a
    // size a damaged block claims allocates nothing.
    if (fseeko(file, 0, SEEK_END) != 0) {
        return fail(error, "can't read a frame (the file can't be positioned)");
    }
    // The size is checked against what remains after the position, so the test cannot overflow.
    // For example, a 1,000-byte file allows a 200-byte frame at 800 but not at 801.
    const off_t file_size = ftello(file);
    if (file_size < 0 || frame.position > static_cast<uint64_t>(file_size) ||
        frame.size > static_cast<uint64_t>(file_size) - frame.position) {
        return fail(error, "damaged WebM file: a frame runs past the end of the file");
    }
    data->resize(static_cast<size_t>(frame.size));
    // A zero-size frame reads nothing and leaves data empty.
    if (fseeko(file, static_cast<off_t>(frame.position), SEEK_SET) != 0 ||
        (frame.size != 0 && fread(data->data(), data->size(), 1, file) != 1)) {
        return fail(error, "can't read a frame (the file changed while being read?)");
    }
    return true;
}
