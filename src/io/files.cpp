#include "io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace io {

namespace {

// The GNU strerror_r returns its text (perhaps a static one), the POSIX one
// fills buf and returns a status; overloading takes whichever this C library has.
[[maybe_unused]] const char* error_text(const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* error_text(int posix, const char* buf) {
    return posix == 0 ? buf : "Unknown error";
}

}  // namespace

std::string os_error_text(int err) {
    char buf[256] = {};
    const char* s = error_text(strerror_r(err, buf, sizeof buf), buf);
    return std::string(s) + " (os error " + std::to_string(err) + ")";
}

namespace {

int open_checked(const std::string& name, int flags, const char* prefix) {
    if (name.find('\0') != std::string::npos) throw core::Error(std::string(prefix) + kNulInName);
    for (;;) {
        const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) throw core::Error(std::string(prefix) + os_error_text(errno));
    }
}

// The path that removes the regular file open at fd, or "" when there is none:
// a name that leads there through a link must not lose the link instead.
std::string removable_path(int fd, const std::string& name) {
    struct stat st, at;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    if (::stat(out.c_str(), &at) != 0 || at.st_dev != st.st_dev || at.st_ino != st.st_ino) return {};
    return out;
}

}  // namespace

File File::open_read(const std::string& name) {
    return File(open_checked(name, O_RDONLY, "Failed to open file: "), {});
}

File File::create(const std::string& name) {
    const int fd = open_checked(name, O_WRONLY | O_CREAT | O_TRUNC, "Failed to create file: ");
    return File(fd, removable_path(fd, name));
}

File::File(File&& o) noexcept : fd_(o.fd_), remove_path_(std::move(o.remove_path_)) {
    o.fd_ = -1;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Reads until n bytes, the end, or an error; read(dst, want, got) is one call.
template <typename Read>
std::size_t read_loop(void* p, std::size_t n, Read&& read) {
    auto* b = static_cast<unsigned char*>(p);
    std::size_t got = 0;
    while (got < n) {
        const std::size_t want = std::min<std::size_t>(n - got, std::size_t(1) << 30);
        const ssize_t r = read(b + got, want, got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw IoError{os_error_text(errno)};
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return got;
}

}  // namespace

std::size_t File::read_up_to(void* p, std::size_t n) {
    return read_loop(p, n, [&](unsigned char* q, std::size_t want, std::size_t) {
        return ::read(fd_, q, want);
    });
}

void File::read_exact(void* p, std::size_t n) {
    if (read_up_to(p, n) != n) throw IoError{kShortRead};
}

std::size_t File::size_hint() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw IoError{os_error_text(errno)};
    return S_ISREG(st.st_mode) && st.st_size > 0 ? std::size_t(st.st_size) : 0;
}

std::size_t File::read_up_to_at(std::uint64_t offset, void* p, std::size_t n) {
    return read_loop(p, n, [&](unsigned char* q, std::size_t want, std::size_t got) -> ssize_t {
        const std::uint64_t at = offset + got;
        if (at > std::uint64_t(std::numeric_limits<off_t>::max())) return 0;  // past any real end
        return ::pread(fd_, q, want, off_t(at));
    });
}

void File::read_exact_at(std::uint64_t offset, void* p, std::size_t n) {
    if (read_up_to_at(offset, p, n) != n) throw IoError{kShortRead};
}

std::uint64_t File::length() {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw IoError{os_error_text(errno)};
    return std::uint64_t(end);
}

void File::reserve([[maybe_unused]] std::uint64_t offset, [[maybe_unused]] std::uint64_t n) noexcept {
#ifdef FALLOC_FL_KEEP_SIZE
    constexpr std::uint64_t kMax = std::uint64_t(std::numeric_limits<off_t>::max());
    if (n == 0 || offset > kMax || n > kMax - offset) return;
    while (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(n)) != 0 && errno == EINTR) {
    }
#endif
}

void File::write_all(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        const std::size_t want = std::min<std::size_t>(n, std::size_t(1) << 30);
        const ssize_t r = ::write(fd_, b, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw IoError{os_error_text(errno)};
        }
        if (r == 0) throw IoError{kShortWrite};
        b += r;
        n -= std::size_t(r);
    }
}

void File::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    // A failed close may be the first report of a lost write; EINTR is not
    // retried (the descriptor is gone either way).
    if (::close(fd) != 0 && errno != EINTR) throw IoError{os_error_text(errno)};
}

void File::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!remove_path_.empty()) ::unlink(remove_path_.c_str());
}

}  // namespace io
