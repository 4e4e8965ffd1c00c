#include "io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>

#include "random/engine.h"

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

constexpr const char* kCreateFailed = "Failed to create file: ";

int open_retry(int dir, const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int open_checked(const std::string& name, int flags, const char* prefix) {
    if (name.find('\0') != std::string::npos) throw core::Error(std::string(prefix) + kNulInName);
    const int fd = open_retry(AT_FDCWD, name.c_str(), flags, 0666);
    if (fd < 0) throw core::Error(std::string(prefix) + os_error_text(errno));
    return fd;
}

// The directory part of a path: empty, or up to and including its last '/'.
std::string dir_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file the links at the end of `path` lead to, so that a link keeps
// pointing at the replaced file. A link that cannot be followed (a loop, a
// target too long) is returned as it is and written through in place.
std::string follow_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n <= 0 || std::size_t(n) == sizeof buf) break;
        const std::string to(buf, std::size_t(n));
        path = to.front() == '/' ? to : dir_part(path) + to;
    }
    return path;
}

// A name beside `base` that no one else picks: the target's name keeps a
// left-over file recognisable.
std::string temp_name(std::string_view base) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t salt = std::uint64_t(::getpid()) << 40 ^
                               std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // A SplitMix64 output: neighbouring counts give unrelated names.
    const std::uint64_t x = rnd::chunk_seed(salt, counter.fetch_add(1, std::memory_order_relaxed));
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(x));
    std::string out(1, '.');
    out.append(base.substr(0, 200)).append(1, '.').append(hex).append(".tmp");
    return out;
}

// A replacement keeps the old file's owner where we may set it, then its
// permission bits (a change of owner clears the set-id bits). Best effort:
// a file system may refuse either.
void keep_owner_and_mode(int fd, const struct stat& old) {
    [[maybe_unused]] int r = ::fchown(fd, old.st_uid, old.st_gid);
    if (r != 0) r = ::fchown(fd, uid_t(-1), old.st_gid);
    r = ::fchmod(fd, old.st_mode & 07777);
}

// In a sticky directory (such as /tmp) only the owners may replace a name.
bool may_replace(int dir, const struct stat& old) {
    struct stat d;
    if (::fstat(dir, &d) != 0) return true;  // creating will tell
    const uid_t me = ::geteuid();
    return !(d.st_mode & S_ISVTX) || me == 0 || me == old.st_uid || me == d.st_uid;
}

// The directory a target is in, held open so that a change of working
// directory by another thread while the lock is released cannot part the
// new file from its target. -1 when it cannot be opened.
int open_dir(const std::string& dir) {
#ifdef O_PATH
    constexpr int kFlags = O_PATH | O_DIRECTORY;  // needs no read permission
#else
    constexpr int kFlags = O_RDONLY | O_DIRECTORY;
#endif
    return open_retry(AT_FDCWD, dir.empty() ? "." : dir.c_str(), kFlags, 0);
}

}  // namespace

File File::open_read(const std::string& name) {
    return File(open_checked(name, O_RDONLY, "Failed to open file: "));
}

File File::create(const std::string& name) {
    if (name.find('\0') != std::string::npos) throw core::Error(std::string(kCreateFailed) + kNulInName);
    const std::string target = follow_links(name);
    const std::string dir_name = dir_part(target);
    const std::string base(std::string_view(target).substr(dir_name.size()));
    // A name ending in '/', or a directory we cannot open, is opened in place,
    // with the errors of a plain open.
    const int dir = base.empty() ? -1 : open_dir(dir_name);
    if (dir >= 0) {
        File f(-1, {}, base, dir);  // closes dir on every way out
        struct stat old;
        const bool exists = ::fstatat(dir, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        // A file that is no regular one is opened in place too.
        if (exists ? S_ISREG(old.st_mode) && may_replace(dir, old) : errno == ENOENT) {
            // Replacing must not get round a file we may not write.
            if (exists && ::faccessat(dir, base.c_str(), W_OK, AT_EACCESS) != 0)
                throw core::Error(std::string(kCreateFailed) + os_error_text(errno));
            for (int attempt = 0;; ++attempt) {
                std::string temp = temp_name(base);
                const int fd = open_retry(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
                if (fd >= 0) {
                    if (exists) keep_owner_and_mode(fd, old);
                    f.fd_ = fd;
                    f.temp_ = std::move(temp);
                    return f;
                }
                if (errno == EEXIST && attempt < 100) continue;
                // A directory that takes no new name may still hold a file we
                // may write: that one is written in place, as it always was.
                if (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG) break;
                throw core::Error(std::string(kCreateFailed) + os_error_text(errno));
            }
        }
    }
    return File(open_checked(name, O_WRONLY | O_CREAT | O_TRUNC, kCreateFailed));
}

File::File(File&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)), dir_(o.dir_) {
    o.fd_ = -1;
    o.temp_.clear();
    o.dir_ = -1;
}

// A file of create() dropped without close() was never completed.
File::~File() { discard(); }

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
    // Every write went straight to the system, so the file is complete here.
    if (!temp_.empty()) {
        if (::renameat(dir_, temp_.c_str(), dir_, target_.c_str()) != 0) throw IoError{os_error_text(errno)};
        temp_.clear();
    }
    discard();
}

void File::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
    temp_.clear();
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

}  // namespace io
