// Files for the readers and writers of src/io: unbuffered descriptors with
// interrupted calls retried, and the texts every file failure carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"

namespace io {

inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kShortWrite = "failed to write whole buffer";
inline constexpr const char* kNulInName = "file name contained an unexpected NUL byte";

// Little-endian fields of the file formats, `bytes` long (at most 8).
inline std::uint64_t read_le(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes; k-- > 0;) v = v << 8 | p[k];
    return v;
}
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
}

// "<description> (os error <n>)".
std::string os_error_text(int err);

// A failure of a file operation; its text is the I/O error text.
struct IoError {
    std::string text;
};

// The ValueError an I/O failure becomes (optionally behind a prefix such as
// "Failed to open file: ").
[[noreturn]] inline void io_error_to_value_error(const IoError& e, const char* prefix = "") {
    throw core::Error(std::string(prefix) + e.text);
}

class File {
public:
    // Raise ValueError "Failed to open file: ..." / "Failed to create file: ...".
    // `name` may hold a NUL (a Python str can): that is refused, not cut.
    static File open_read(const std::string& name);
    // The file a save writes: a new file beside `name` (beside the file a
    // link there leads to) that takes its place when closed, so a failed save
    // leaves the old file as it was. A new target gets 0o666 less the umask,
    // an existing one keeps its permission bits (and its owner where we may
    // set it). A target that is no regular file (a device, a FIFO), or one
    // whose directory takes no new name, is written in place (truncated).
    static File create(const std::string& name);

    File(File&& o) noexcept;
    File& operator=(File&&) = delete;
    File(const File&) = delete;
    ~File();

    // Reads exactly n bytes; IoError (kShortRead at the end of the file).
    void read_exact(void* p, std::size_t n);
    // Reads until n bytes or the end of the file; returns the count. IoError.
    std::size_t read_up_to(void* p, std::size_t n);
    // Size of the file from fstat (0 when not a regular file). IoError.
    std::size_t size_hint() const;
    // Reads at an absolute offset (the file position is left alone) until n
    // bytes or the end of the file; returns the count. IoError.
    std::size_t read_up_to_at(std::uint64_t offset, void* p, std::size_t n);
    // Exactly n bytes at an offset; IoError (kShortRead at the end of the file).
    void read_exact_at(std::uint64_t offset, void* p, std::size_t n);
    // Length by seeking to the end; IoError on a file that cannot seek.
    std::uint64_t length();
    // Best effort, never fails: asks for n bytes of space from offset on
    // without changing the size, so a large write lands in few extents (and
    // truncating the file later is cheap).
    void reserve(std::uint64_t offset, std::uint64_t n) noexcept;
    // Writes all n bytes; IoError (kShortWrite when the system takes none).
    void write_all(const void* p, std::size_t n);
    // Closes, then puts a file of create() in its target's place. A close
    // failure of a written file, or a failed rename, is an IoError.
    void close();
    // After a failure: closes and removes the new file of create(), so the
    // target stays as it was. Never throws.
    void discard() noexcept;

private:
    explicit File(int fd, std::string temp = {}, std::string target = {}, int dir = -1)
        : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), dir_(dir) {}
    int fd_ = -1;
    std::string temp_;    // empty: written in place
    std::string target_;  // what temp_ replaces
    int dir_ = -1;        // the directory of both names
};

// Runs write(file) on a file of create(); any failure inside leaves the
// target as it was and raises ValueError with the I/O error text.
template <typename Write>
void write_file(const std::string& name, Write&& write) {
    File f = File::create(name);
    try {
        write(f);
        f.close();
    } catch (const IoError& e) {
        f.discard();
        io_error_to_value_error(e);
    } catch (...) {
        f.discard();
        throw;
    }
}

}  // namespace io
