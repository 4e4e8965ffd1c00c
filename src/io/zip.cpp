/*
 * Writes ZIP archives of uncompressed members and reads archives whose members are stored or
 * deflated. On the writing side, plan registers names and sizes, header precedes each member's
 * data, and finish builds the directory from the CRCs and offsets gathered on the way; offset_
 * carries the file position between these steps. On the reading side, the Reader constructor finds
 * the directory from the end of the file and gives each entry a limit, open turns an entry into
 * the position of its data, and a Stream delivers the bytes. The Stream counts and checksums what
 * it delivers and compares the CRC when the member ends.
 */
#include "io/zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

namespace io::zip {

namespace {

// Records are little-endian, so this signature appears in the file as the bytes 50 4B 03 04.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
// These are the sizes of the fixed parts; names, extra fields and comments come on top.
constexpr std::size_t kEndSize = 22, kEnd64Size = 56, kLocatorSize = 20;
constexpr std::size_t kLocalSize = 30, kCentralSize = 46;
constexpr std::uint16_t kUtf8Name = 0x800;
constexpr std::uint16_t kVersion = 20, kVersion64 = 45;
// The high byte of "version made by" names the host system; Unix makes readers take the upper half
// of the external attributes as a file mode.
constexpr std::uint16_t kUnixHost = 3 << 8;
constexpr std::uint16_t kDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint32_t kRegular644 = 0100644u << 16;

[[noreturn]] void invalid(const std::string& what) {
    throw core::Error("invalid Zip archive: " + what);
}

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// The high half of code page 437, which names without the UTF-8 flag use.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Table values all lie below U+10000 and outside the surrogates, so three bytes suffice. Byte 0x80
// maps to U+00C7 and becomes C3 87; byte 0x9E maps to U+20A7 and becomes E2 82 A7.
std::string cp437_to_utf8(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        const unsigned u = c < 0x80 ? c : kCp437[c - 0x80];
        if (u < 0x80) {
            out.push_back(char(u));
        } else if (u < 0x800) {
            out.push_back(char(0xC0 | u >> 6));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            out.push_back(char(0xE0 | u >> 12));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// The 64-bit values a ZIP64 extra field holds for the fields saturated in
// the central record, in their fixed order.
void read_zip64_extra(const unsigned char* p, std::size_t n, Entry& e, bool need_u, bool need_c,
                      bool need_o) {
    // Each block is a 2-byte id, a 2-byte length and that many bytes. Fewer than 4 bytes left over
    // cannot form a block and are ignored.
    while (n >= 4) {
        const std::size_t id = read_le(p, 2), len = read_le(p + 2, 2);
        if (len > n - 4) invalid("Corrupt extra field");
        if (id == 1) {
            const unsigned char* q = p + 4;
            std::size_t left = len;
            const std::pair<bool, std::uint64_t*> fields[] = {
                {need_u, &e.usize}, {need_c, &e.csize}, {need_o, &e.offset}};
            for (auto [need, field] : fields) {
                // Fields that were not saturated take no space in the block: if only the offset
                // was, it is the block's first 8 bytes.
                if (!need) continue;
                if (left < 8) invalid("Corrupt extra field");
                *field = read_le(q, 8);
                q += 8;
                left -= 8;
            }
            return;
        }
        p += 4 + len;
        n -= 4 + len;
    }
    // A saturated field is only a marker, so without the 64-bit value the entry has no usable size
    // or offset.
    if (need_u || need_c || need_o) invalid("Missing ZIP64 extra field");
}

}  // namespace

// Continues a running checksum: start with 0 and pass each result to the next call. zlib takes the
// length as a uInt, hence the loop; an empty input returns crc unchanged.
std::uint32_t crc32_of(std::uint32_t crc, const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    uLong c = crc;
    while (n > 0) {
        const std::size_t k = std::min<std::size_t>(n, UINT_MAX);
        c = crc32(c, b, uInt(k));
        b += k;
        n -= k;
    }
    return std::uint32_t(c);
}

// --- writer -----------------------------------------------------------------------

void Writer::plan(const std::string& name, std::uint64_t size) {
    // The records keep the name's length in 16 bits.
    if (name.size() > 0xFFFF) invalid("File name too long");
    // The insertion doubles as the duplicate test, which is why the size refusal below has to take
    // the name out again.
    if (!names_.insert(name).second) invalid("Duplicate filename: " + name);
    if (size > kMaxMember) {
        names_.erase(name);
        throw core::Error("Large file option has not been set");
    }
    // The CRC and offset start as zero because they are not known until the member is written.
    members_.push_back({name, size, 0, 0});
    // The name is stored in both the local and the central header. A 5-byte name with 100 bytes of
    // data counts 100 + 30 + 46 + 10 = 186. End records and ZIP64 extra fields are not included.
    planned_ += size + kLocalSize + kCentralSize + 2 * name.size();
}

void Writer::header(File& f, const Member& m) {
    std::string h;
    put_le(h, kLocalSig, 4);
    put_le(h, kVersion, 2);
    put_le(h, ascii(m.name) ? 0 : kUtf8Name, 2);
    put_le(h, 0, 2);  // stored
    put_le(h, 0, 2);  // 00:00:00
    put_le(h, kDate1980, 2);
    put_le(h, m.crc, 4);
    // A stored member has equal compressed and uncompressed sizes. Both fields are 4 bytes wide
    // and this header has no ZIP64 extra field, so kMaxMember must stay within 32 bits.
    put_le(h, m.size, 4);
    put_le(h, m.size, 4);
    put_le(h, m.name.size(), 2);
    put_le(h, 0, 2);
    h += m.name;
    try {
        f.write_all(h.data(), h.size());
    } catch (const IoError& e) {
        throw core::Error("i/o error: " + e.text);
    }
    // finish takes offset_ as the start of the directory, so it has to account for every byte
    // written before that.
    offset_ += h.size();
}

void Writer::finish(File& f) {
    std::string d;
    const std::uint64_t cd_offset = offset_;
    for (const Member& m : members_) {
        // 0xFFFFFFFF itself is the ZIP64 marker, so an offset of exactly that value already needs
        // the 64-bit form.
        const bool far = m.offset >= 0xFFFFFFFFu;
        put_le(d, kCentralSig, 4);
        put_le(d, kUnixHost | (far ? kVersion64 : kVersion), 2);
        put_le(d, far ? kVersion64 : kVersion, 2);
        put_le(d, ascii(m.name) ? 0 : kUtf8Name, 2);
        put_le(d, 0, 2);
        put_le(d, 0, 2);
        put_le(d, kDate1980, 2);
        put_le(d, m.crc, 4);
        put_le(d, m.size, 4);
        put_le(d, m.size, 4);
        put_le(d, m.name.size(), 2);
        // The extra field is a 4-byte block header plus the 8-byte offset; the sizes fit their own
        // fields and are left out.
        put_le(d, far ? 12 : 0, 2);
        put_le(d, 0, 2);  // comment
        put_le(d, 0, 2);  // disk
        put_le(d, 0, 2);  // internal attributes
        put_le(d, kRegular644, 4);
        put_le(d, far ? 0xFFFFFFFFu : m.offset, 4);
        d += m.name;
        if (far) {
            put_le(d, 1, 2);
            put_le(d, 8, 2);
            put_le(d, m.offset, 8);
        }
    }
    const std::uint64_t cd_size = d.size();
    const std::uint64_t count = members_.size();
    // A directory whose last bytes read as a ZIP64 locator (a name can end
    // so) gets a real one, or readers would take the name for it.
    const bool locator_lookalike =
        d.size() >= kLocatorSize &&
        read_le(reinterpret_cast<const unsigned char*>(d.data()) + d.size() - kLocatorSize, 4) ==
            kLocatorSig;
    // Here too the largest plain value is the marker, so 65535 members already call for the ZIP64
    // records.
    if (count >= 0xFFFF || cd_size >= 0xFFFFFFFFu || cd_offset >= 0xFFFFFFFFu || locator_lookalike) {
        const std::uint64_t end64 = cd_offset + cd_size;
        put_le(d, kEnd64Sig, 4);
        // The recorded size leaves out the signature and the size field itself, 12 bytes together,
        // which gives 44.
        put_le(d, kEnd64Size - 12, 8);
        put_le(d, kVersion64, 2);
        put_le(d, kVersion64, 2);
        put_le(d, 0, 4);
        put_le(d, 0, 4);
        put_le(d, count, 8);
        put_le(d, count, 8);
        put_le(d, cd_size, 8);
        put_le(d, cd_offset, 8);
        put_le(d, kLocatorSig, 4);
        put_le(d, 0, 4);
        // The locator points at the ZIP64 end record, which starts right after the directory.
        put_le(d, end64, 8);
        put_le(d, 1, 4);
    }
    put_le(d, kEndSig, 4);
    put_le(d, 0, 2);
    put_le(d, 0, 2);
    // Values too large are clamped to the marker: 70000 members appear as 65535 here and in full
    // in the ZIP64 record. If only the lookalike test asked for that record, these fields still
    // hold the true values.
    put_le(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
    put_le(d, std::min<std::uint64_t>(count, 0xFFFF), 2);
    put_le(d, std::min<std::uint64_t>(cd_size, 0xFFFFFFFFu), 4);
    put_le(d, std::min<std::uint64_t>(cd_offset, 0xFFFFFFFFu), 4);
    put_le(d, 0, 2);
    try {
        f.write_all(d.data(), d.size());
    } catch (const IoError& e) {
        throw core::Error("i/o error: " + e.text);
    }
}

// --- reader -----------------------------------------------------------------------

Reader::Reader(File& f) : f_(f) {
    try {
        length_ = f.length();
        // The comment length has 16 bits, so an end record that closes the file starts within its
        // last 22 + 65535 bytes.
        const std::size_t tail = std::size_t(std::min<std::uint64_t>(length_, kEndSize + 0xFFFF));
        std::vector<unsigned char> buf(tail);
        const std::uint64_t base = length_ - tail;
        f.read_exact_at(base, buf.data(), tail);
        // The last end record whose comment reaches exactly to the end; failing
        // that, the last one that fits.
        std::size_t at = SIZE_MAX;
        // Scans backwards from the last position where a whole record fits; with a tail of 100
        // bytes the first i is 78. A tail under 22 bytes skips the loop and ends in the error
        // below.
        for (std::size_t i = tail >= kEndSize ? tail - kEndSize + 1 : 0; i-- > 0;) {
            if (read_le(&buf[i], 4) != kEndSig) continue;
            if (i + kEndSize + read_le(&buf[i + 20], 2) == tail) {
                at = i;
                break;
            }
            // Only the first candidate met is kept as the fallback, which is the last one in the
            // file.
            if (at == SIZE_MAX) at = i;
        }
        if (at == SIZE_MAX) invalid("Could not find EOCD");
        const unsigned char* e = &buf[at];
        std::uint64_t end_pos = base + at;
        std::uint64_t disks = read_le(e + 4, 2) | read_le(e + 6, 2);
        std::uint64_t cd_size = read_le(e + 12, 4), cd_offset = read_le(e + 16, 4);
        if (end_pos >= kLocatorSize + kEnd64Size) {
            unsigned char loc[kLocatorSize];
            f.read_exact_at(end_pos - kLocatorSize, loc, kLocatorSize);
            if (read_le(loc, 4) == kLocatorSig) {
                // The record just before its locator: archives with data
                // prepended keep working, as with the plain end record.
                unsigned char r[kEnd64Size];
                // From here on end_pos is the start of the ZIP64 record, because that is where the
                // directory ends in such an archive.
                end_pos -= kLocatorSize + kEnd64Size;
                f.read_exact_at(end_pos, r, kEnd64Size);
                if (read_le(r, 4) != kEnd64Sig) invalid("Corrupt ZIP64 end record");
                // In a single-disk archive each of these terms is zero, so one OR tests them all.
                disks = read_le(loc + 4, 4) | (read_le(loc + 16, 4) > 1) | read_le(r + 16, 4) |
                        read_le(r + 20, 4);
                cd_size = read_le(r + 40, 8);
                cd_offset = read_le(r + 48, 8);
            }
        }
        if (disks) throw core::Error("unsupported Zip archive: Support for multi-disk files is not implemented");
        // Testing cd_size first keeps end_pos - cd_size from wrapping below zero.
        if (cd_size > end_pos || cd_offset > end_pos - cd_size)
            invalid("Central directory out of range");
        // The directory is taken to end at end_pos, and any gap to its recorded place is data
        // prepended to the archive. With end_pos 1100, cd_size 100 and cd_offset 900 the shift is
        // 100, which every entry's offset then receives.
        const std::uint64_t shift = end_pos - cd_size - cd_offset;
        // The range check above keeps cd_size within the file's length, so a false size cannot
        // demand a larger buffer.
        std::vector<unsigned char> cd(static_cast<std::size_t>(cd_size));
        f.read_exact_at(end_pos - cd_size, cd.data(), cd.size());
        for (std::size_t p = 0; p < cd.size();) {
            if (cd.size() - p < kCentralSize || read_le(&cd[p], 4) != kCentralSig)
                invalid("Invalid central directory header");
            const unsigned char* c = &cd[p];
            const std::size_t nlen = read_le(c + 28, 2), xlen = read_le(c + 30, 2), clen = read_le(c + 32, 2);
            if (cd.size() - p - kCentralSize < nlen + xlen + clen)
                invalid("Invalid central directory header");
            Entry en;
            en.flags = std::uint16_t(read_le(c + 8, 2));
            en.method = std::uint16_t(read_le(c + 10, 2));
            en.crc = std::uint32_t(read_le(c + 16, 4));
            en.csize = read_le(c + 20, 4);
            en.usize = read_le(c + 24, 4);
            en.offset = read_le(c + 42, 4);
            // This must run before the offset is checked and shifted, since it may replace the
            // saturated offset with the real one.
            read_zip64_extra(c + kCentralSize + nlen, xlen, en, en.usize == 0xFFFFFFFFu,
                             en.csize == 0xFFFFFFFFu, en.offset == 0xFFFFFFFFu);
            if (en.offset > length_ - shift) invalid("Local header out of range");
            en.offset += shift;
            const std::string_view raw(reinterpret_cast<const char*>(c + kCentralSize), nlen);
            en.name = en.flags & kUtf8Name ? std::string(raw) : cp437_to_utf8(raw);
            entries_.push_back(std::move(en));
            p += kCentralSize + nlen + xlen + clen;
        }
        // Members listed twice or reaching into each other would be inflated
        // again for every listing: a small file could then ask for any amount.
        std::vector<Entry*> by_offset;
        by_offset.reserve(entries_.size());
        // The pointers hold because entries_ no longer grows; sorting them leaves the entries in
        // directory order.
        for (Entry& en : entries_) by_offset.push_back(&en);
        std::stable_sort(by_offset.begin(), by_offset.end(),
                         [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
        const std::uint64_t cd_start = end_pos - cd_size;
        for (std::size_t i = 0; i < by_offset.size(); ++i) {
            Entry& en = *by_offset[i];
            // A member may reach up to the next one's header, and the last one up to the
            // directory, or to the end of the file if it starts behind the directory. Two entries
            // both at offset 0 give the first a limit of 0, so open refuses it.
            en.limit = i + 1 < by_offset.size() ? by_offset[i + 1]->offset
                       : en.offset <= cd_start  ? cd_start
                                                : length_;
        }
    } catch (const IoError& e) {
        throw core::Error("i/o error: " + e.text);
    }
}

// Returns the position of the member's first data byte. It vets flags, method and extent, so it
// belongs before the construction of a Stream for the entry.
std::uint64_t Reader::open(const Entry& e) {
    if (e.flags & 1) throw core::Error("unsupported Zip archive: Password required to decrypt file");
    if (e.method != 0 && e.method != 8)
        throw core::Error("compression method not supported: " + std::to_string(e.method));
    unsigned char h[kLocalSize];
    try {
        f_.read_exact_at(e.offset, h, kLocalSize);
    } catch (const IoError& err) {
        throw core::Error("i/o error: " + err.text);
    }
    if (read_le(h, 4) != kLocalSig) invalid("Invalid local file header");
    // The name and extra lengths come from the local header, as its extra field may differ in
    // length from the central one.
    const std::uint64_t data = e.offset + kLocalSize + read_le(h + 26, 2) + read_le(h + 28, 2);
    if (data > e.limit || e.csize > e.limit - data) invalid("Overlapped entries");
    return data;
}

Stream::Stream(File& f, const Entry& e, std::uint64_t data_offset, std::uint64_t file_length)
    : f_(f), e_(e), at_(data_offset), in_left_(e.csize) {
    // Sizes come from the archive: nothing is allocated for bytes the file
    // does not hold.
    if (at_ > file_length || e.csize > file_length - at_) throw IoError{kShortRead};
    if (e.method == 8) {
        auto* z = new z_stream{};
        // Negative window bits select raw deflate, since ZIP members carry no zlib header or
        // trailer.
        if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
            // The destructor does not run for a constructor that throws, so the state is freed
            // here.
            delete z;
            throw std::bad_alloc();
        }
        z_ = z;
        in_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(e.csize, 1 << 20)));
    }
}

Stream::~Stream() {
    if (auto* z = static_cast<z_stream*>(z_)) {
        inflateEnd(z);
        delete z;
    }
}

// An upper limit on the bytes still to come, which lets a caller judge a claimed size before
// allocating for it.
std::uint64_t Stream::bound() const {
    if (done_) return 0;
    if (!z_) return in_left_;
    // Deflate expands at most 1032 times (plus what inflate holds back).
    const auto* z = static_cast<const z_stream*>(z_);
    const std::uint64_t in = in_left_ + z->avail_in;
    // With 10 input bytes left the limit is 10 * 1032 + 65536 = 75856, whatever size the directory
    // records. The shift by 11 divides by 2048, more than 1032, so the product cannot overflow.
    const std::uint64_t most = in > (UINT64_MAX >> 11) ? UINT64_MAX : in * 1032 + (1 << 16);
    return std::min(e_.usize - std::min(e_.usize, produced_), most);
}

void Stream::finished() {
    done_ = true;
    if (crc_ != e_.crc) throw IoError{"Invalid checksum"};
}

// Delivers up to n bytes and sets done_ at the member's end. produced_ and the CRC are left to
// read, which must update them before the next call.
std::size_t Stream::produce(unsigned char* p, std::size_t n) {
    if (!z_) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, in_left_));
        f_.read_exact_at(at_, p, k);
        at_ += k;
        in_left_ -= k;
        if (in_left_ == 0) done_ = true;
        return k;
    }
    auto* z = static_cast<z_stream*>(z_);
    // Never past the recorded size.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, e_.usize - produced_));
    std::size_t got = 0;
    while (got < n) {
        // Input is refilled only once inflate has used it up, because next_in points into in_ and
        // a refill overwrites it.
        if (z->avail_in == 0 && in_left_ > 0) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), in_left_));
            f_.read_exact_at(at_, in_.data(), k);
            at_ += k;
            in_left_ -= k;
            z->next_in = in_.data();
            z->avail_in = uInt(k);
        }
        const std::size_t room = std::min<std::size_t>(n - got, UINT_MAX);
        z->next_out = p + got;
        z->avail_out = uInt(room);
        const int r = inflate(z, Z_NO_FLUSH);
        got += room - z->avail_out;
        // The deflate stream may end before the recorded size; the member then simply ends early
        // and the caller gets fewer bytes.
        if (r == Z_STREAM_END) {
            done_ = true;
            break;
        }
        if (r == Z_MEM_ERROR) throw std::bad_alloc();
        // Inflate wants more input and none is left, so the member is truncated. With input still
        // to load, Z_BUF_ERROR is no failure and the loop refills.
        if (r == Z_BUF_ERROR && z->avail_in == 0 && in_left_ == 0) throw IoError{kShortRead};
        if (r != Z_OK && r != Z_BUF_ERROR) throw IoError{"corrupt deflate stream"};
    }
    // Reaching the recorded size ends the member even if inflate has not reported the stream's
    // end. This also finishes an empty member, for which the loop does not run.
    if (produced_ + got == e_.usize) done_ = true;
    return got;
}

std::size_t Stream::read(void* p, std::size_t n) {
    // The checksum follows each piece while it is still in cache.
    constexpr std::size_t kPiece = std::size_t(1) << 18;
    auto* b = static_cast<unsigned char*>(p);
    std::size_t got = 0;
    while (!done_ && got < n) {
        const std::size_t k = produce(b + got, std::min(kPiece, n - got));
        produced_ += k;
        // The CRC has to take in the piece before finished compares it, and before got moves past
        // it.
        crc_ = crc32_of(crc_, b + got, k);
        got += k;
        if (done_) finished();
        if (k == 0) break;
    }
    return got;
}

// Discards the rest of the member so that its checksum gets compared; on a finished stream it does
// nothing.
void Stream::drain() {
    unsigned char scratch[1 << 14];
    while (!done_) read(scratch, sizeof scratch);
}

}  // namespace io::zip
