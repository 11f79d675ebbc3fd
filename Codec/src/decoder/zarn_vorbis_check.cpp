/*
 * Checks an Ogg Vorbis stream's page framing and its three header packets before decoding. Each
 * check returns a fixed English message for the first problem it finds, or null when all is well.
 * zarn_vorbis_check_stream walks the pages twice: the first pass checks the framing and measures
 * the header packets, and the second copies them back to back into one heap buffer for
 * zarn_vorbis_check_headers to parse. The identification header must be checked before the setup
 * header, because the setup's mapping checks use its channel count. zarn_vorbis_packet_block_size
 * later uses the resulting zarn_vorbis_setup to find each audio packet's block size.
 */
#include "zarn_vorbis_check.h"

#include <cassert>

#include <cstring>

#include "../common/zarn_memory.h"

namespace {

// Vorbis packs its fields from the least significant bit of each byte up.
// Reading past the end yields zeros and marks the reader spent.
struct bit_reader {
    // The bytes read from; the reader does not own them, so they must outlive it.
    const uint8_t* data;
    // Total bits available, worked out in 64 bits so that a large byte count cannot wrap.
    uint64_t bits;
    // The next bit to read, counted from bit 0 of the first byte; it never exceeds bits.
    uint64_t position;
    // Cleared by the first read that asks for more than is left, and never set again, so callers
    // can make many reads and test once.
    bool ok;

    bit_reader(const uint8_t* bytes, size_t size) : data(bytes), bits(static_cast<uint64_t>(size) * 8), position(0), ok(true) {}

    // Returns count bits (0 to 32), the first one read becoming bit 0 of the result. For the byte
    // 0xB5, get(3) takes bits 0..2 and gives 5, then get(5) gives 22 (0xB5 >> 3). get(0) returns 0
    // and consumes nothing.
    uint32_t get(int count)
    {
        // The test is written as a subtraction because position never exceeds bits, so it cannot
        // overflow. A failed read also moves position to the end, so every later read fails too.
        if (!ok || bits - position < static_cast<uint64_t>(count)) {
            position = bits;
            ok = false;
            return 0;
        }
        uint32_t out = 0;
        for (int i = 0; i < count; ++i) {
            const uint64_t at = position + static_cast<uint64_t>(i);
            // Bit `at` is bit at%8, counted from the low end, of byte at/8.
            out |= static_cast<uint32_t>((data[at / 8] >> (at % 8)) & 1u) << i;
        }
        position += static_cast<uint64_t>(count);
        return out;
    }

    // Passes over bits without returning them, and so can cover more than 32 bits at once; a
    // failure shows only in ok.
    bool skip(uint64_t count)
    {
        if (!ok || bits - position < count) {
            position = bits;
            ok = false;
            return false;
        }
        position += count;
        return true;
    }
};

// The number of bits needed to hold value: ilog(0)=0, ilog(1)=1, ilog(4)=3, ilog(7)=3.
int ilog(uint32_t value)
{
    int bits = 0;
    while (value != 0) {
        bits += 1;
        value >>= 1;
    }
    return bits;
}

// The largest r with r^dimensions <= entries (dimensions >= 1).
uint64_t lookup1_values(uint32_t entries, uint32_t dimensions)
{
    // Tries r+1 = 1, 2, 3, ... until (r+1)^dimensions passes entries. For entries 81 and
    // dimensions 4, 3^4=81 fits and 4^4=256 does not, so the result is 3. The inner loop stops at
    // the first power past entries, which keeps power small.
    uint64_t r = 0;
    for (;;) {
        const uint64_t next = r + 1;
        uint64_t power = 1;
        bool over = false;
        for (uint32_t d = 0; d < dimensions && !over; ++d) {
            power *= next;
            over = power > entries;
        }
        if (over) {
            return r;
        }
        r = next;
    }
}

// A Vorbis header starts with its packet type byte and the six letters "vorbis". The size test
// comes first, so memcmp never reads past a short packet.
bool has_signature(const uint8_t* packet, size_t size, uint8_t type)
{
    return packet != nullptr && size >= 7 && packet[0] == type && memcmp(packet + 1, "vorbis", 6) == 0;
}

// What the later sections of the setup header need to know of a codebook.
struct book_shape {
    // check_residue uses entries and dimensions to test that a classification book can name every
    // class combination.
    uint32_t entries;
    uint32_t dimensions;
    // Set for lookup types 1 and 2; floor 0 and residue books must have one.
    bool has_lookup;
};

// One slot per book; the book count is an 8-bit field plus one, so there are at most 256 books.
constexpr uint32_t MAX_BOOKS = 256;

// Tremor sets every codebook up when the stream opens: an array on the stack
// of one pointer per entry, and on the heap some 20 bytes per entry and 4 per
// value of its lookup table (entries times dimensions). What the format
// allows (2^24 entries a book, 256 books) would overflow the stack or take
// gigabytes, from a setup header of a few hundred bytes. libvorbis writes at
// most 6561 entries and 52488 values a book and some 20000 entries and 90000
// values in all; these limits leave ten times that and more.
constexpr uint32_t MAX_BOOK_ENTRIES = 65536;
constexpr uint64_t MAX_BOOK_VALUES = uint64_t{1} << 20;
constexpr uint64_t MAX_SETUP_ENTRIES = uint64_t{1} << 18;
constexpr uint64_t MAX_SETUP_VALUES = uint64_t{1} << 21;

// The Huffman tree of one codebook: each used entry with length L takes
// 2^(32-L) of the 2^32 leaves of a full tree of depth 32.
struct code_space {
    // The sum of 2^(32-L) over each length added, kept in 64 bits so that a sum past 2^32 is seen
    // rather than wrapped.
    uint64_t used = 0;
    uint32_t entries_used = 0;

    // Rejects lengths outside 1..32, and returns false once the tree over-fills. Lengths 1, 2 and
    // 2 add 2^31+2^30+2^30 = 2^32, exactly full; a further length-3 entry would push used past
    // 2^32.
    bool add(uint32_t length)
    {
        if (length < 1 || length > 32) {
            return false;
        }
        used += uint64_t{1} << (32 - length);
        entries_used += 1;
        return used <= (uint64_t{1} << 32);
    }
    // Full, or the one-entry tree the format allows.
    bool complete() const { return entries_used == 1 || (entries_used > 1 && used == (uint64_t{1} << 32)); }
};

// Reads one codebook, leaving the reader just past it, and returns null or a reason. It checks the
// size limits first, then the code lengths against a Huffman tree, then the lookup table. shape is
// filled in before the final cut-short test.
const char* check_codebook(bit_reader* bits, book_shape* shape)
{
    if (bits->get(24) != 0x564342) {
        return "a codebook lacks its sync pattern";
    }
    const uint32_t dimensions = bits->get(16);
    const uint32_t entries = bits->get(24);
    if (!bits->ok) {
        return "the setup header is cut short";
    }
    // The sum of the bit widths must be at most 24, which keeps entries times dimensions below
    // 2^24. For example, 16 dimensions (ilog 5) allow up to 2^19-1 entries.
    if (dimensions == 0 || entries == 0 || ilog(dimensions) + ilog(entries) > 24) {
        return "a codebook's size is out of range";
    }
    if (entries > MAX_BOOK_ENTRIES || uint64_t{entries} * dimensions > MAX_BOOK_VALUES) {
        return "a codebook is larger than any encoder writes";
    }
    code_space space;
    bool over_full = false;
    // With ordered lengths, the length starts from a 5-bit field and rises by one per run. Each
    // run's count is read in just enough bits for the entries left: 8 entries left take ilog(8) =
    // 4 bits.
    if (bits->get(1) != 0) {  // ordered lengths
        uint32_t current = 0;
        uint32_t length = bits->get(5) + 1;
        // Stops when every entry has a length or the reader runs dry; a run of zero entries still
        // raises the length by one.
        while (bits->ok && current < entries) {
            const uint32_t number = bits->get(ilog(entries - current));
            if (number > entries - current) {
                return "a codebook's ordered lengths run past its entries";
            }
            for (uint32_t i = 0; i < number && !over_full; ++i) {
                over_full = !space.add(length);
            }
            current += number;
            length += 1;
        }
    } else {
        // In sparse books each entry has a flag bit; an entry without the flag gets no length and
        // takes no room in the tree.
        const bool sparse = bits->get(1) != 0;
        for (uint32_t i = 0; i < entries && bits->ok && !over_full; ++i) {
            if (!sparse || bits->get(1) != 0) {
                over_full = !space.add(bits->get(5) + 1);
            }
        }
    }
    // Truncation is reported before the tree checks, since the zeros returned past the end would
    // otherwise show up as a misleading tree fault.
    if (!bits->ok) {
        return "the setup header is cut short";
    }
    if (over_full) {
        return "a codebook's code lengths over-fill its Huffman tree";
    }
    if (!space.complete()) {
        return "a codebook's code lengths leave its Huffman tree under-full";
    }

    // Lookup type 0 has no vector table. Types 1 and 2 carry one, which is skipped here because
    // only its size matters.
    const uint32_t lookup_type = bits->get(4);
    if (lookup_type == 1 || lookup_type == 2) {
        bits->get(32);  // minimum value
        bits->get(32);  // delta value
        const uint32_t value_bits = bits->get(4) + 1;
        bits->get(1);  // sequence_p
        // Type 1 stores lookup1_values values, one grid step per dimension; type 2 stores one
        // value per entry and dimension. values times value_bits is at most 2^20 times 16, so it
        // fits easily in 64 bits.
        const uint64_t values = lookup_type == 1 ? lookup1_values(entries, dimensions)
                                                 : static_cast<uint64_t>(entries) * dimensions;
        if (values == 0) {
            return "a codebook's lookup table is empty";
        }
        bits->skip(values * value_bits);
    } else if (lookup_type != 0) {
        return "a codebook has an unknown lookup type";
    }
    shape->entries = entries;
    shape->dimensions = dimensions;
    shape->has_lookup = lookup_type != 0;
    return bits->ok ? nullptr : "the setup header is cut short";
}

// Reads one floor of type 0 or 1 and checks that each codebook it names is among the books already
// read.
const char* check_floor(bit_reader* bits, const book_shape* books, uint32_t book_count)
{
    const uint32_t type = bits->get(16);
    if (type == 0) {
        const uint32_t order = bits->get(8);
        const uint32_t rate = bits->get(16);
        const uint32_t bark_map_size = bits->get(16);
        bits->get(6);  // amplitude bits
        bits->get(8);  // amplitude offset
        const uint32_t count = bits->get(4) + 1;
        if (order < 1 || rate < 1 || bark_map_size < 1) {
            return "a floor's parameters are out of range";
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t book = bits->get(8);
            if (book >= book_count || !books[book].has_lookup) {
                return "a floor names a codebook it cannot use";
            }
        }
        return bits->ok ? nullptr : "the setup header is cut short";
    }
    if (type != 1) {
        return "a floor has an unknown type";
    }
    // Floor 1 has up to 31 partitions, each with a 4-bit class. maximum_class starts at -1 so that
    // no class entries are read when there are no partitions.
    const uint32_t partitions = bits->get(5);
    uint32_t partition_class[32];
    int32_t maximum_class = -1;
    for (uint32_t i = 0; i < partitions; ++i) {
        partition_class[i] = bits->get(4);
        if (static_cast<int32_t>(partition_class[i]) > maximum_class) {
            maximum_class = static_cast<int32_t>(partition_class[i]);
        }
    }
    uint32_t class_dimensions[16] = {};
    // For each class up to the largest used: its dimension count (1 to 8), a master book when
    // subclasses is nonzero, then 2^subclasses subclass books.
    for (int32_t c = 0; c <= maximum_class; ++c) {
        class_dimensions[c] = bits->get(3) + 1;
        const uint32_t subclasses = bits->get(2);
        if (subclasses != 0) {
            const uint32_t master = bits->get(8);
            if (master >= book_count) {
                return "a floor names a codebook that does not exist";
            }
        }
        for (uint32_t j = 0; j < (1u << subclasses); ++j) {
            // A stored value of book_count names the last book and passes; anything above it
            // fails.
            if (bits->get(8) > book_count) {  // the book number plus one; 0 for none
                return "a floor names a codebook that does not exist";
            }
        }
    }
    bits->get(2);  // multiplier
    const int range_bits = static_cast<int>(bits->get(4));
    // X positions: the two ends (0 and 2^range_bits) and one per value.
    uint32_t seen[65];
    // The two ends are always present, so at most 63 more points fit in seen. With range_bits 8
    // the ends are 0 and 256, and each new x (0..255) must differ from every earlier point,
    // including 0.
    uint32_t values = 2;
    seen[0] = 0;
    seen[1] = 1u << range_bits;
    for (uint32_t i = 0; i < partitions; ++i) {
        for (uint32_t j = 0; j < class_dimensions[partition_class[i]]; ++j) {
            // The count is tested before the write, so seen never takes a 66th value.
            if (values >= 65) {
                return "a floor has more than 65 points";
            }
            const uint32_t x = bits->get(range_bits);
            for (uint32_t k = 0; k < values; ++k) {
                if (seen[k] == x) {
                    return "a floor repeats a point";
                }
            }
            seen[values++] = x;
        }
    }
    return bits->ok ? nullptr : "the setup header is cut short";
}

// Residue types 0, 1 and 2 share this layout. The function checks the range and every codebook the
// residue names.
const char* check_residue(bit_reader* bits, const book_shape* books, uint32_t book_count)
{
    if (bits->get(16) > 2) {
        return "a residue has an unknown type";
    }
    const uint32_t begin = bits->get(24);
    const uint32_t end = bits->get(24);
    bits->get(24);  // partition size - 1
    const uint32_t classifications = bits->get(6) + 1;
    const uint32_t class_book = bits->get(8);
    if (!bits->ok) {
        return "the setup header is cut short";
    }
    if (begin > end) {
        return "a residue ends before it begins";
    }
    if (class_book >= book_count) {
        return "a residue names a codebook that does not exist";
    }
    // The classification book must be able to name every combination of
    // classes it spans.
    uint64_t combinations = 1;
    // For example, 4 classifications over a 2-dimensional book need 16 entries. The loop returns
    // as soon as the product passes entries, which keeps the product small.
    for (uint32_t d = 0; d < books[class_book].dimensions; ++d) {
        combinations *= classifications;
        if (combinations > books[class_book].entries) {
            return "a residue's classification book is too small";
        }
    }
    // The classification count is a 6-bit field plus one, at most 64, so cascade has room for
    // each.
    uint32_t cascade[64];
    for (uint32_t i = 0; i < classifications; ++i) {
        const uint32_t low = bits->get(3);
        const uint32_t high = bits->get(1) != 0 ? bits->get(5) : 0;
        // The low 3 bits are always read, and 5 high bits only when the flag bit is set. Low 5
        // with high 1 gives 13 = 0b1101, so books are read for passes 0, 2 and 3.
        cascade[i] = high * 8 + low;
    }
    for (uint32_t i = 0; i < classifications; ++i) {
        // Only the low 8 bits name passes; one book number is read for each set bit, in pass
        // order.
        for (int j = 0; j < 8; ++j) {
            if ((cascade[i] & (1u << j)) == 0) {
                continue;
            }
            const uint32_t book = bits->get(8);
            if (book >= book_count || !books[book].has_lookup) {
                return "a residue names a codebook it cannot use";
            }
        }
    }
    return bits->ok ? nullptr : "the setup header is cut short";
}

// Reads one mapping of type 0. channels comes from the identification header, and floors and
// residues are the counts already read.
const char* check_mapping(bit_reader* bits, uint32_t channels, uint32_t floors, uint32_t residues)
{
    if (bits->get(16) != 0) {
        return "a mapping has an unknown type";
    }
    // There are 1 to 16 submaps; without the flag there is just one.
    const uint32_t submaps = bits->get(1) != 0 ? bits->get(4) + 1 : 1;
    if (bits->get(1) != 0) {
        const uint32_t steps = bits->get(8) + 1;
        // Coupled channel numbers are read in ilog(channels-1) bits: 2 channels take 1 bit and 6
        // channels take 3. A mono stream reads 0 bits and gets 0 for both channels, so any
        // coupling step fails the magnitude == angle test.
        const int width = ilog(channels - 1);
        for (uint32_t i = 0; i < steps; ++i) {
            const uint32_t magnitude = bits->get(width);
            const uint32_t angle = bits->get(width);
            if (magnitude == angle || magnitude >= channels || angle >= channels) {
                return "a mapping couples channels that do not exist";
            }
        }
    }
    if (bits->get(2) != 0) {
        return "a mapping's reserved field is set";
    }
    // With a single submap the per-channel choice is absent, and every channel uses submap 0.
    if (submaps > 1) {
        for (uint32_t c = 0; c < channels; ++c) {
            if (bits->get(4) >= submaps) {
                return "a mapping names a submap that does not exist";
            }
        }
    }
    for (uint32_t i = 0; i < submaps; ++i) {
        bits->get(8);  // unused time configuration
        // If the floor number is out of range the function returns at once, so it does not matter
        // that the residue number goes unread.
        if (bits->get(8) >= floors || bits->get(8) >= residues) {
            return "a mapping names a floor or residue that does not exist";
        }
    }
    return bits->ok ? nullptr : "the setup header is cut short";
}

// Reads fields at fixed byte offsets: version 7..10, channels 11, sample rate 12..15, block size
// exponents in byte 28, framing bit in byte 29. Bytes 16..27 are not checked.
const char* check_identification(const uint8_t* id, size_t size, zarn_vorbis_setup* out)
{
    if (!has_signature(id, size, 1)) {
        return "the stream has no Vorbis identification header";
    }
    if (size < 30) {
        return "the Vorbis identification header is cut short";
    }
    uint32_t version = 0;
    memcpy(&version, id + 7, 4);
    uint32_t rate = 0;
    memcpy(&rate, id + 12, 4);
    // The low nibble is the short block exponent and the high nibble the long one. 0xB8 gives 8
    // and 11, so blocks of 256 and 2048. The bounds keep sizes between 64 and 8192, with the short
    // block never above the long one.
    const int exponent0 = id[28] & 15;
    const int exponent1 = id[28] >> 4;
    // Keeping rate at or below INT32_MAX means the cast to int32_t below keeps its value.
    if (version != 0 || id[11] == 0 || rate == 0 || rate > INT32_MAX || exponent0 < 6 || exponent1 > 13 ||
        exponent0 > exponent1 || (id[29] & 1) == 0) {
        return "the Vorbis identification header is damaged";
    }
    out->channels = id[11];
    out->sample_rate = static_cast<int32_t>(rate);
    out->block_sizes[0] = 1 << exponent0;
    out->block_sizes[1] = 1 << exponent1;
    return nullptr;
}

// Walks the vendor string, the comment count, that many length-prefixed comments, and then the
// framing bit.
const char* check_comment(const uint8_t* comment, size_t size)
{
    if (!has_signature(comment, size, 3)) {
        return "the stream has no Vorbis comment header";
    }
    size_t at = 7;
    // at never exceeds size, because each advance is first tested against size - at; so size - at
    // never wraps.
    auto read_length = [&](uint32_t* value) {
        if (size - at < 4) {
            return false;
        }
        memcpy(value, comment + at, 4);
        at += 4;
        return true;
    };
    uint32_t length = 0;
    if (!read_length(&length) || length > size - at) {
        return "the Vorbis comment header is damaged";
    }
    at += length;
    uint32_t count = 0;
    if (!read_length(&count)) {
        return "the Vorbis comment header is damaged";
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_length(&length) || length > size - at) {
            return "the Vorbis comment header is damaged";
        }
        at += length;
    }
    // The framing byte must exist after the last comment, with its low bit set.
    if (at >= size || (comment[at] & 1) == 0) {
        return "the Vorbis comment header is damaged";
    }
    return nullptr;
}

// Reads the setup sections in their fixed order: codebooks, time domain, floors, residues,
// mappings, modes. Each count after the books is a 6-bit field plus one, so 1 to 64.
const char* check_setup(const uint8_t* setup, size_t size, zarn_vorbis_setup* out)
{
    if (!has_signature(setup, size, 5)) {
        return "the stream has no Vorbis setup header";
    }
    // Reading starts after the 7-byte signature; has_signature has already made sure size is at
    // least 7.
    bit_reader bits(setup + 7, size - 7);
    book_shape books[MAX_BOOKS];
    const uint32_t book_count = bits.get(8) + 1;
    uint64_t total_entries = 0;
    uint64_t total_values = 0;
    for (uint32_t i = 0; i < book_count; ++i) {
        if (const char* reason = check_codebook(&bits, &books[i])) {
            return reason;
        }
        // Running totals over all the books, tested after each book so that a large setup stops
        // early.
        total_entries += books[i].entries;
        total_values += uint64_t{books[i].entries} * books[i].dimensions;
        if (total_entries > MAX_SETUP_ENTRIES || total_values > MAX_SETUP_VALUES) {
            return "the codebooks together are larger than any encoder writes";
        }
    }
    // Each time-domain entry must be 16 zero bits.
    const uint32_t times = bits.get(6) + 1;
    for (uint32_t i = 0; i < times; ++i) {
        if (bits.get(16) != 0) {
            return "the setup header's time domain section is damaged";
        }
    }
    const uint32_t floors = bits.get(6) + 1;
    for (uint32_t i = 0; i < floors; ++i) {
        if (const char* reason = check_floor(&bits, books, book_count)) {
            return reason;
        }
    }
    const uint32_t residues = bits.get(6) + 1;
    for (uint32_t i = 0; i < residues; ++i) {
        if (const char* reason = check_residue(&bits, books, book_count)) {
            return reason;
        }
    }
    const uint32_t mappings = bits.get(6) + 1;
    for (uint32_t i = 0; i < mappings; ++i) {
        // out->channels must already hold the identification header's channel count, or the 1 set
        // when there is none.
        if (const char* reason = check_mapping(&bits, static_cast<uint32_t>(out->channels), floors, residues)) {
            return reason;
        }
    }
    const uint32_t modes = bits.get(6) + 1;
    for (uint32_t i = 0; i < modes; ++i) {
        // Each mode holds a block flag (0 short, 1 long), a window type and a transform type that
        // must both be zero, and a mapping number.
        out->mode_long_block[i] = static_cast<uint8_t>(bits.get(1));
        if (bits.get(16) != 0 || bits.get(16) != 0 || bits.get(8) >= mappings) {
            return "a mode of the setup header is damaged";
        }
    }
    // Written only once every mode has passed.
    out->mode_count = static_cast<int32_t>(modes);
    if (!bits.ok) {
        return "the setup header is cut short";
    }
    // A framing bit that is missing reads as 0, so truncation here also fails.
    if (bits.get(1) != 1) {
        return "the setup header lacks its framing bit";
    }
    return nullptr;
}

}  // namespace

// An MSB-first CRC-32 with polynomial 0x04c11db7, no reflection and no final xor, as Ogg pages
// use. crc is the running value, so calls chain from 0 as read_page does. The table is a
// function-local static built on the first call. For example, table[1] = 0x04c11db7: 0x01000000
// reaches bit 31 on the seventh shift, and the eighth shift XORs in the polynomial.
uint32_t zarn_ogg_crc(uint32_t crc, const uint8_t* data, size_t size)
{
    static const struct table_type {
        uint32_t values[256];
        table_type()
        {
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t r = i << 24;
                for (int bit = 0; bit < 8; ++bit) {
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
                }
                values[i] = r;
            }
        }
    } table;
    for (size_t i = 0; i < size; ++i) {
        // Combines the CRC's top byte with the next data byte to pick the table entry for the
        // eight bits shifted out.
        crc = (crc << 8) ^ table.values[((crc >> 24) ^ data[i]) & 0xff];
    }
    return crc;
}

// Any of the three packets may be null to skip its check. found starts zeroed, so the fields of
// skipped headers are zero. out is written only when every given header passes; otherwise it is
// left as it was.
const char* zarn_vorbis_check_headers(const uint8_t* identification, size_t identification_size,
                                      const uint8_t* comment, size_t comment_size, const uint8_t* setup,
                                      size_t setup_size, zarn_vorbis_setup* out)
{
    zarn_vorbis_setup found;
    memset(&found, 0, sizeof(found));
    if (identification == nullptr) {
        found.channels = 1;  // enough for the setup header's own checks
    } else if (const char* reason = check_identification(identification, identification_size, &found)) {
        return reason;
    }
    if (comment != nullptr) {
        if (const char* reason = check_comment(comment, comment_size)) {
            return reason;
        }
    }
    if (setup != nullptr) {
        if (const char* reason = check_setup(setup, setup_size, &found)) {
            return reason;
        }
    }
    if (out != nullptr) {
        *out = found;
    }
    return nullptr;
}

namespace {

// The fixed page header: "OggS", version, flags, granule 6..13, serial 14..17, sequence 18..21,
// checksum 22..25, segment count 26.
constexpr size_t PAGE_HEADER_SIZE = 27;

// One page's framing, as read from the stream.
struct ogg_page_view {
    uint8_t flags;
    int64_t granule;
    uint32_t serial;
    uint32_t sequence;
    const uint8_t* lacing;
    uint32_t segments;
    const uint8_t* body;
    size_t body_size;
    size_t total_size;
};

// Reads the page at the start of data, checks that it lies wholly within size, and verifies its
// checksum. The body is at most 255 times 255 bytes.
const char* read_page(const uint8_t* data, size_t size, ogg_page_view* page)
{
    if (size < PAGE_HEADER_SIZE || memcmp(data, "OggS", 4) != 0) {
        return "the Ogg data holds bytes that are not a page";
    }
    if (data[4] != 0) {
        return "an Ogg page has an unknown version";
    }
    page->flags = data[5];
    // Flag 1 marks a continued packet, 2 the first page, and 4 the last page; any other bit is
    // rejected.
    if ((page->flags & ~7u) != 0) {
        return "an Ogg page has unknown flags";
    }
    memcpy(&page->granule, data + 6, 8);
    memcpy(&page->serial, data + 14, 4);
    memcpy(&page->sequence, data + 18, 4);
    uint32_t stored_crc = 0;
    memcpy(&stored_crc, data + 22, 4);
    page->segments = data[26];
    // size is already known to be at least 27, so the subtraction cannot wrap.
    if (size - PAGE_HEADER_SIZE < page->segments) {
        return "an Ogg page's segment table runs past the end of the data";
    }
    page->lacing = data + PAGE_HEADER_SIZE;
    page->body_size = 0;
    for (uint32_t i = 0; i < page->segments; ++i) {
        page->body_size += page->lacing[i];
    }
    const size_t header_size = PAGE_HEADER_SIZE + page->segments;
    if (size - header_size < page->body_size) {
        return "an Ogg page runs past the end of the data";
    }
    page->body = data + header_size;
    page->total_size = header_size + page->body_size;

    // The checksum is computed with its own field read as zero: bytes 0..21, then four zero bytes,
    // then the segment count, lacing and body.
    static const uint8_t zero_crc[4] = {0, 0, 0, 0};
    uint32_t crc = zarn_ogg_crc(0, data, 22);
    crc = zarn_ogg_crc(crc, zero_crc, 4);
    crc = zarn_ogg_crc(crc, data + 26, page->total_size - 26);
    if (crc != stored_crc) {
        return "an Ogg page has a bad checksum";
    }
    return nullptr;
}

// Walks every page of the stream, checking how each follows the one
// before, and records where the three header packets lie. With `copy` set
// it also copies them there, one after another.
struct header_packets {
    // The byte count of each header packet; together they are what copy receives.
    size_t sizes[3];
    int complete;  // header packets fully read
};

// copy, when given, must have room for the three sizes found by an earlier walk with copy null.
const char* walk_pages(const uint8_t* data, size_t size, header_packets* headers, uint8_t* copy)
{
    memset(headers, 0, sizeof(*headers));
    size_t copied = 0;
    size_t at = 0;
    bool packet_open = false;
    bool ended = false;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    // Starts at -1 so that the first page ending a packet may carry granule 0.
    int64_t last_granule = -1;
    uint64_t page_count = 0;
    while (at < size) {
        ogg_page_view page;
        if (const char* reason = read_page(data + at, size - at, &page)) {
            return reason;
        }
        const bool first = page_count == 0;
        if (ended) {
            return "the Ogg stream goes on after its last page";
        }
        // Only the first page may carry the beginning flag; on a later page it means a second,
        // chained stream.
        if (first != ((page.flags & 2) != 0)) {
            return first ? "the Ogg stream's first page does not begin it" : "the Ogg data holds more than one stream";
        }
        // The sequence number must rise by exactly one; unsigned addition takes a wrap from
        // 0xffffffff to 0 as a rise.
        if (!first && (page.serial != serial || page.sequence != sequence + 1)) {
            return page.serial != serial ? "the Ogg data holds more than one stream"
                                         : "an Ogg page is missing or out of order";
        }
        // The continuation flag must be set exactly when the page before ended on a 255 lacing
        // value.
        if (((page.flags & 1) != 0) != packet_open) {
            return "an Ogg page's continuation flag does not match the page before";
        }
        serial = page.serial;
        sequence = page.sequence;
        ended = (page.flags & 4) != 0;

        const uint8_t* body = page.body;
        bool packet_ends = false;
        for (uint32_t i = 0; i < page.segments; ++i) {
            const uint8_t value = page.lacing[i];
            // Only the first three packets are measured and copied; later packets are only walked
            // past.
            if (headers->complete < 3) {
                if (copy != nullptr) {
                    memcpy(copy + copied, body, value);
                }
                copied += value;
                headers->sizes[headers->complete] += value;
            }
            body += value;
            // A lacing value of 255 carries the packet on into the next segment, and a lower one
            // ends it: 255, 255, 10 is one packet of 520 bytes.
            packet_open = value == 255;
            if (!packet_open) {
                packet_ends = true;
                if (headers->complete < 3) {
                    headers->complete += 1;
                }
            }
        }
        if (packet_ends) {
            // A page that ends a packet needs a granule of 0 or more, not below the last one; a
            // page that ends none must carry -1.
            if (page.granule < 0 || page.granule < last_granule) {
                return "an Ogg page's granule position is out of order";
            }
            last_granule = page.granule;
        } else if (page.granule != -1) {
            return "an Ogg page that ends no packet has a granule position";
        }
        at += page.total_size;
        page_count += 1;
    }
    if (page_count == 0) {
        return "the audio track holds no Ogg pages";
    }
    if (packet_open) {
        return "the Ogg stream ends inside a packet";
    }
    if (headers->complete < 3) {
        return "the Vorbis stream lacks its three headers";
    }
    return nullptr;
}

}  // namespace

// Checks a whole Ogg Vorbis stream held in memory, fills out as zarn_vorbis_check_headers does,
// and frees its buffer before returning.
const char* zarn_vorbis_check_stream(const uint8_t* data, size_t size, zarn_vorbis_setup* out)
{
    if (data == nullptr || size == 0) {
        return "the audio track holds no Ogg pages";
    }
    header_packets headers;
    if (const char* reason = walk_pages(data, size, &headers, nullptr)) {
        return reason;
    }
    const size_t total = headers.sizes[0] + headers.sizes[1] + headers.sizes[2];
    // total is 0 only if all three header packets are empty. One byte is allocated then so that
    // the pointer is not null, and the header checks reject the empty packets.
    uint8_t* copy = static_cast<uint8_t*>(zarn_malloc(total > 0 ? total : 1));
    if (copy == nullptr) {
        return "there is no memory to check the Vorbis headers";
    }
    // The walk depends only on the bytes, so this pass takes the same path as the first; its
    // result is not tested again.
    walk_pages(data, size, &headers, copy);
    // The copied packets lie back to back, so each one starts where the one before ends.
    const char* reason = zarn_vorbis_check_headers(copy, headers.sizes[0], copy + headers.sizes[0], headers.sizes[1],
                                                   copy + headers.sizes[0] + headers.sizes[1], headers.sizes[2], out);
    zarn_free(copy);
    return reason;
}

// Returns 0 for an empty packet; -1 for a non-audio packet, an unknown mode, or a setup with no
// modes; otherwise the short or long block size of the packet's mode.
int32_t zarn_vorbis_packet_block_size(const zarn_vorbis_setup* setup, const uint8_t* data, size_t size)
{
    assert(setup != nullptr);
    if (size == 0) {
        return 0;
    }
    if (setup->mode_count <= 0 || data == nullptr) {
        return -1;
    }
    bit_reader bits(data, size);
    const uint32_t audio_flag = bits.get(1);
    // The mode field is ilog(mode_count - 1) bits wide: 1 mode takes 0 bits, 2 modes take 1 bit,
    // and 3 or 4 modes take 2. With 3 modes, a first byte of 0x04 gives audio flag 0 and mode 2.
    const uint32_t mode = bits.get(ilog(static_cast<uint32_t>(setup->mode_count - 1)));
    if (!bits.ok || audio_flag != 0 || mode >= static_cast<uint32_t>(setup->mode_count)) {
        return -1;
    }
    return setup->block_sizes[setup->mode_long_block[mode] != 0 ? 1 : 0];
}
