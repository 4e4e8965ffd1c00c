// ZIP archives on zlib: a writer of stored members and a reader of stored and
// deflated ones, ZIP64 included. Archive errors are core::Error with their
// full text ("invalid Zip archive: ...", "i/o error: ..."); failures while a
// member's own data are read or written stay IoError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "io/files.h"

namespace io::zip {

inline constexpr std::uint64_t kMaxMember = 0xFFFFFFFFu;

// CRC-32 of n more bytes (start from 0).
std::uint32_t crc32_of(std::uint32_t crc, const void* p, std::size_t n);

class Writer {
public:
    // Refuses a name already planned or a member too large to be written
    // without the large-file option; call for every member before the file
    // exists, so that a refused archive leaves nothing behind.
    void plan(const std::string& name, std::uint64_t size);

    // Writes the next planned member: local header, then data(file), which
    // must write exactly the planned size; crc is its CRC-32.
    template <typename Data>
    void add(File& f, std::uint32_t crc, Data&& data) {
        Member& m = members_[next_++];
        m.crc = crc;
        m.offset = offset_;
        header(f, m);
        data(f);
        offset_ += m.size;
    }
    // Central directory and end records (ZIP64 forms when needed).
    void finish(File& f);
    // Bytes of the archive without ZIP64 forms: never more than it will hold,
    // since space reserved past the end stays taken.
    std::uint64_t planned_size() const { return planned_ + kEndRecord; }

private:
    static constexpr std::uint64_t kEndRecord = 22;
    struct Member {
        std::string name;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        std::uint64_t offset = 0;
    };
    void header(File& f, const Member& m);
    std::vector<Member> members_;
    std::unordered_set<std::string> names_;
    std::size_t next_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t planned_ = 0;
};

struct Entry {
    std::string name;  // UTF-8 (names not flagged as UTF-8 are read as code page 437)
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t csize = 0;
    std::uint64_t usize = 0;
    std::uint64_t offset = 0;  // of the local header, in the file
    std::uint64_t limit = 0;   // where the next member or the directory starts
};

// A member's data, stored or inflated, read front to back. Its CRC-32 is
// checked when the data end. Failures are IoError: "Invalid checksum", a
// short or corrupt stream, or the file's own errors.
class Stream {
public:
    Stream(File& f, const Entry& e, std::uint64_t data_offset, std::uint64_t file_length);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();
    // Up to n bytes; fewer only when the data end.
    std::size_t read(void* p, std::size_t n);
    // Reads to the end, so that the checksum is seen.
    void drain();
    // Most bytes the data can still give: the recorded size, never more than
    // the file's remaining bytes can expand to.
    std::uint64_t bound() const;

private:
    std::size_t produce(unsigned char* p, std::size_t n);
    void finished();
    File& f_;
    const Entry& e_;
    std::uint64_t at_;        // next compressed byte in the file
    std::uint64_t in_left_;   // compressed bytes not yet read from the file
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    bool done_ = false;
    void* z_ = nullptr;  // inflate state of a deflated member
    std::vector<unsigned char> in_;
};

class Reader {
public:
    // Reads the end records and the central directory.
    explicit Reader(File& f);
    const std::vector<Entry>& entries() const { return entries_; }
    // Checks the local header and that the member can be read without
    // reaching into another member; the offset of its data.
    std::uint64_t open(const Entry& e);
    std::uint64_t length() const { return length_; }

private:
    File& f_;
    std::uint64_t length_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace io::zip
