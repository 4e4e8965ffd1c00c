// Loading the BLAS and the gate every call into it passes.
//
// The library is opened by path from the package's directory, as the
// interpreter would import the package (a virtual environment, the user's
// site or PYTHONPATH alike), so the module depends on no library search path
// and on no build environment that a wheel build throws away.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cblas.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <link.h>
#include <sys/prctl.h>
#endif

#include "core/array.h"
#include "core/smallblocks.h"
#include "linalg/blas.h"
#include "py/error.h"

#ifndef TRELVAN_BLAS_LIBRARY
#error "TRELVAN_BLAS_LIBRARY: the library's path inside the package, from the build"
#endif

namespace qv::blas {

namespace {

constexpr char kPackage[] = "scipy_openblas32";
constexpr char kInstall[] = "pip install scipy-openblas32";

// --- the gate every call passes -----------------------------------------------------------
//
// OpenBLAS's fork handler and its exit handler stop its threads, and neither
// returns while a call is running on them.  So a fork, and the interpreter's
// exit, first close the gate and wait for the calls inside to end; our fork
// handler, registered after OpenBLAS's own, runs before it.  Nothing in the
// gate needs a lock: a fork may come at any moment.
//
// OpenBLAS also ends the process, or hangs, when an allocation of its own
// fails: the work buffer its pool maps for a call that finds none free, the
// job table of its threaded level-3 driver (every threaded call), the copy
// its small-matrix kernels make of a few rows, its thread-local block on a
// thread's first threaded call, and the stacks of its threads, which it
// starts again on the first threaded call after a fork.  So every call first
// makes sure there is room for what it may allocate, and its lack is
// MemoryError.  glibc gives each thread its own copy of OpenBLAS's
// thread-local data on first use (any call past the small-matrix kernels)
// and ends the process when it finds no room: a thread's first call has it
// made at once.

// What one call may allocate inside OpenBLAS, judged from its sizes alone.
struct Need {
    std::size_t copy = 0;   // the small-matrix kernel's copy
    bool small = false;     // surely runs a small-matrix kernel, which needs nothing else
    bool pool = false;      // may take a work buffer from the pool
    bool threaded = false;  // may run on OpenBLAS's threads
    bool driver = false;    // may run the threaded level-3 driver
};

// Which products OpenBLAS hands to its small-matrix kernels, as far as the
// library loaded is known.
enum class SmallKernels : std::uint8_t {
    Unknown,   // any product up to kSmallProduct may go either way
    None,      // every product takes the pool
    SkylakeX,  // all up to kSmallProduct, but a B^T A product only for
               // m n <= 1200 and k >= 32
};

// Sizes read from the library and the system once, when it is loaded.
struct Sizes {
    std::size_t driver = 0;      // job table and thread-local block
    std::size_t lanes = 64;      // 32-bit lanes of the vector registers, at most
    std::size_t tls = 0;         // the library's thread-local block
    std::size_t tls_module = 0;  // its number for __tls_get_addr, 0 if none
    void* lib = nullptr;
    SmallKernels small = SmallKernels::Unknown;
    std::size_t buffer = std::size_t(64) << 20;  // room for one pool buffer
    std::size_t gemv_stack = 0;  // gemv keeps its work on its stack up to rows + cols
};

Sizes sizes;

std::size_t thread_stack_bytes();
void prime_call();

#if defined(__GLIBC__)
extern "C" void* __tls_get_addr(void*);
#endif

class Gate {
public:
    // Where there is no room, the blocks our arrays keep for reuse are given
    // back and the call tries again: out of the gate, as a fork holds their
    // lock while it waits for the calls inside.
    //
    // A call that may take a buffer from the pool and finds no room while
    // others that may are inside waits for one of them to leave, and tries
    // again: their buffers go back to the pool, and alone it needs none.  So
    // only a call alone is refused.
    template <class F>
    void pass(const Need& need, F&& call) {
        for (bool again = false;;) {
            try {
                enter(need, call);
                return;
            } catch (const std::bad_alloc&) {
                if (again || !core::release_cached_blocks()) throw;
                again = true;
            } catch (const Crowded& crowd) {
                if (core::release_cached_blocks()) continue;
                for (int spins = 0; crowd.others > 0 && inside_.load() >= crowd.others;)
                    pause(spins++);
            }
        }
    }
    // Closings are counted: one by the interpreter's exit stays, and forks
    // from two threads at once each reopen only their own.
    void close_and_drain() {
        closed_.fetch_add(1);
        while (inside_.load() > 0 || apart_.load() > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // OpenBLAS's fork handler stopped its threads in the parent and the child.
    void open_after_fork() {
        restart_.store(true);
        closed_.fetch_sub(1);
    }
    // A child has none of the calls that were inside.
    void open_in_child() {
        inside_.store(0);
        apart_.store(0);
        open_after_fork();
    }

private:
    // A call counted in `n` while it is inside; it waits while the gate is
    // closed, unless it is `admitted` already (counted elsewhere, so that a
    // closing waits for it).
    class Inside {
    public:
        Inside(std::atomic<int>& n, const std::atomic<int>& closed, bool admitted = false)
            : n_(n) {
            for (;;) {
                alone_ = n.fetch_add(1) == 0;
                if (admitted || closed.load() == 0) return;
                n.fetch_sub(1);
                while (closed.load() != 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        ~Inside() { n_.fetch_sub(1); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool alone() const { return alone_; }

    private:
        std::atomic<int>& n_;
        bool alone_;
    };

    // No room for a call while `others` that may take a buffer from the pool
    // are inside.
    struct Crowded {
        int others;
    };

    // From the handler of std::bad_alloc in a call counted in inside_.
    [[noreturn]] void refuse(bool alone) {
        if (alone) throw;
        throw Crowded{inside_.load() - 1};
    }

    // Throws std::bad_alloc, or Crowded, before the call, where OpenBLAS may
    // find no room.
    template <class F>
    void enter(const Need& need, F& call) {
        // Calls of the small-matrix kernels take nothing from the pool and
        // are counted apart, leaving it to the others.
        if (need.small && pooled_.load()) {
            const Inside in(apart_, closed_);
            const core::HeldRoom held = hold(need.copy, 0);
            call();
            return;
        }
        if (!need.pool) {
            enter_apart(need, call);
            return;
        }
        // Each call that may take a buffer may make the pool map one more,
        // except one alone once the pool holds one of ours.
        const Inside in(inside_, closed_);
        const bool alone = in.alone();
        core::HeldRoom held;
        try {
            if ((alone && !pooled_.load()) || (need.threaded && restart_.load()))
                prime(alone);
            else if (!thread_block_made)
                make_thread_block();
            held = hold(need.copy + (need.driver ? sizes.driver : 0), alone ? 0 : sizes.buffer);
        } catch (const std::bad_alloc&) {
            refuse(alone);
        }
        call();
    }

    // So are the others that take nothing from it.
    template <class F>
    void enter_apart(const Need& need, F& call) {
        const Inside in(apart_, closed_);
        if (need.small) {
            // A first product readies the pool for later ones, as any other
            // does, but only where there is room: it needs none of it.
            if (!pooled_.load()) {
                const Inside taker(inside_, closed_, true);
                try {
                    if (taker.alone()) prime(true);
                } catch (const std::bad_alloc&) {
                }
            }
        } else if (need.threaded && restart_.load()) {
            // the priming product takes from the pool
            const Inside taker(inside_, closed_, true);
            try {
                prime(taker.alone());
            } catch (const std::bad_alloc&) {
                refuse(taker.alone());
            }
        } else if (!thread_block_made) {
            make_thread_block();
        }
        const core::HeldRoom held = hold(need.copy + (need.driver ? sizes.driver : 0), 0);
        call();
    }

    // Whether a call takes a buffer from the pool, and whether it runs
    // threaded, depends on the kernel OpenBLAS chose; a product that surely
    // does both, run first, makes a lone call find a buffer and the threads
    // running.
    void prime(bool alone) {
        if (!thread_block_made) make_thread_block();
        std::size_t large = 0;
        if (!pooled_.load() || !alone) large += sizes.buffer;
        if (restart_.load()) large += thread_stack_bytes();
        const core::HeldRoom held = hold(sizes.driver, large);
        prime_call();
        pooled_.store(true);
        restart_.store(false);
    }

    static thread_local inline bool thread_block_made QV_TLS_FAST = false;

    void make_thread_block() {
#if defined(__GLIBC__)
        void* block = nullptr;
        if (sizes.tls_module != 0 && dlinfo(sizes.lib, RTLD_DI_TLS_DATA, &block) == 0 && !block) {
            // with room for the thread's table of blocks, which may grow too
            const core::HeldRoom held = hold(sizes.tls + (std::size_t(16) << 10), 0);
            struct {
                unsigned long module, offset;
            } index{sizes.tls_module, 0};
            __tls_get_addr(&index);
        }
#endif
        thread_block_made = true;
    }

    static void pause(int spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    static constexpr std::size_t kMargin = std::size_t(1) << 20;

    // Room for `small` bytes, looked for at once (cheaper than reading the
    // limits), and for `large` ones when a limit is set (core::hold_room:
    // calls inside that hold room count too, as they may not have allocated
    // it yet).
    static core::HeldRoom hold(std::size_t small, std::size_t large) {
        if (large != 0 && !core::room_is_limited()) large = 0;
        // pool buffers and thread stacks are mappings of their own
        if (large != 0) return core::hold_room(small + large + kMargin, core::Taken::Mapped);
        return core::hold_room(small);
    }

    std::atomic<int> inside_{0};  // calls that may take from the pool
    std::atomic<int> apart_{0};   // calls that take nothing from it
    std::atomic<int> closed_{0};
    std::atomic<bool> pooled_{false};   // the pool holds a buffer of a call of ours
    std::atomic<bool> restart_{false};  // OpenBLAS's threads were stopped by a fork
};

Gate gate;

// Products still running in other threads when the interpreter shuts down
// (daemon threads) must leave OpenBLAS before its exit handler runs; the gate
// stays closed from then on.
void close_at_exit() { gate.close_and_drain(); }

// --- the library --------------------------------------------------------------------------

struct Functions {
    decltype(&scipy_cblas_dgemm) dgemm = nullptr;
    decltype(&scipy_cblas_dgemv) dgemv = nullptr;
    decltype(&scipy_cblas_ddot) ddot = nullptr;
    decltype(&scipy_openblas_get_num_threads) num_threads = nullptr;
};

Functions fns;
std::once_flag load_once;
std::atomic<bool> loaded{false};

// The stacks OpenBLAS's threads are started with (default attributes), for
// all of them but the caller's.
std::size_t thread_stack_bytes() {
    // without the count, as many as the machine has processors
    const int threads = fns.num_threads ? fns.num_threads()
                                        : int(std::thread::hardware_concurrency());
    if (threads <= 1) return 0;
    std::size_t stack = std::size_t(8) << 20, guard = std::size_t(64) << 10;
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
    }
#endif
    return std::size_t(threads - 1) * (stack + guard);
}

// A product too large for the small-matrix kernels of any core (so it takes
// a pool buffer) and wide enough to be split across the threads.  Its
// operands are not from operator new: a failed one gives back the blocks our
// arrays keep, whose lock a fork may hold while it waits for the calls in the
// gate.
void prime_call() {
    constexpr int n = 128, k = 64;
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    const std::unique_ptr<double[], Free> ab(static_cast<double*>(std::calloc(n * k, 8))),
        c(static_cast<double*>(std::malloc(n * n * 8)));
    if (!ab || !c) throw std::bad_alloc();
    fns.dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, k, 1.0, ab.get(), k, ab.get(), n,
              0.0, c.get(), n);
}

// The size of the library's thread-local block.
std::size_t tls_bytes() {
    std::size_t tls = std::size_t(1) << 20;
#if defined(__linux__)
    struct Find {
        const void* symbol;
        std::size_t tls;
    } find{reinterpret_cast<const void*>(fns.dgemm), tls};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* f = static_cast<Find*>(data);
            const auto at = reinterpret_cast<ElfW(Addr)>(f->symbol);
            bool here = false;
            std::size_t block = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                const ElfW(Addr) start = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && at >= start && at < start + ph.p_memsz) here = true;
                if (ph.p_type == PT_TLS) block = ph.p_memsz + ph.p_align;
            }
            if (!here) return 0;
            f->tls = block;
            return 1;
        },
        &find);
    tls = find.tls;
#endif
    return tls;
}

// The job table of the threaded level-3 driver has MAX_THREADS squared
// entries of 128 bytes; the library's thread-local block comes on top.
std::size_t driver_bytes(void* lib) {
    std::size_t threads = 128;
    if (auto config = reinterpret_cast<char* (*)()>(dlsym(lib, "scipy_openblas_get_config"))) {
        if (const char* at = std::strstr(config(), "MAX_THREADS=")) {
            const std::size_t given = std::strtoul(at + std::strlen("MAX_THREADS="), nullptr, 10);
            if (given > 0) threads = given;
        }
    }
    return threads * threads * 128 + sizes.tls;
}

// Whether the library is OpenBLAS 0.3.34, the version whose allocations were
// read from its calls; other versions may draw other lines.
bool known_version(void* lib) {
    auto config = reinterpret_cast<char* (*)()>(dlsym(lib, "scipy_openblas_get_config"));
    unsigned major, minor, patch;
    return config && std::sscanf(config(), "OpenBLAS %u.%u.%u", &major, &minor, &patch) == 3 &&
           major == 0 && minor == 3 && patch == 34;
}

// The library's small-matrix kernels as read from its dgemm for each kernel
// it was built with: OpenBLAS 0.3.34 has them for SkylakeX alone.
SmallKernels small_kernels(void* lib) {
    auto core = reinterpret_cast<char* (*)()>(dlsym(lib, "scipy_openblas_get_corename"));
    if (!core || !known_version(lib)) return SmallKernels::Unknown;
    const char* name = core();
    if (std::strcmp(name, "SkylakeX") == 0) return SmallKernels::SkylakeX;
    for (const char* none : {"Haswell", "Sandybridge", "Nehalem", "Prescott"})
        if (std::strcmp(name, none) == 0) return SmallKernels::None;
    return SmallKernels::Unknown;
}

// What OpenBLAS 0.3.34 maps for a pool buffer on x86-64 (32 MB, whatever the
// kernel), and where its gemv keeps the work of short products on its stack:
// up to 256 doubles, for rows + cols + 16 of them.  With other versions and
// machines a buffer is given twice that room and every gemv may take one.
void read_pool(void* lib) {
#if defined(__x86_64__)
    if (!known_version(lib)) return;
    sizes.buffer = std::size_t(32) << 20;
    sizes.gemv_stack = 240;
#else
    (void)lib;
#endif
}

[[noreturn]] void raise_import_error(PyObject* type, const std::string& text,
                                     const std::string& path = {}) {
    py::Ref msg = py::checked(PyUnicode_DecodeFSDefault(text.c_str()));
    py::Ref name = py::checked(PyUnicode_FromString(kPackage));
    py::Ref where;
    if (!path.empty()) where = py::checked(PyUnicode_DecodeFSDefault(path.c_str()));
    PyErr_SetImportErrorSubclass(type, msg.get(), name.get(), where.get());
    throw py::PyErrSet{};
}

// The package's directory, found as an import of it would find it, without
// running it.
std::string package_dir() {
    py::Ref util = py::checked(PyImport_ImportModule("importlib.util"));
    py::Ref spec = py::checked(PyObject_CallMethod(util.get(), "find_spec", "s", kPackage));
    py::Ref places;
    if (spec.get() != Py_None)
        places = py::checked(PyObject_GetAttrString(spec.get(), "submodule_search_locations"));
    if (!places || places.get() == Py_None || PySequence_Size(places.get()) < 1) {
        PyErr_Clear();
        raise_import_error(PyExc_ModuleNotFoundError,
                           std::string("No module named '") + kPackage +
                               "': trelvan's matrix products need the OpenBLAS of the "
                               "scipy-openblas32 package (" + kInstall + ")");
    }
    py::Ref first = py::checked(PySequence_GetItem(places.get(), 0));
    py::Ref bytes = py::checked(PyUnicode_EncodeFSDefault(first.get()));
    return std::string(PyBytes_AS_STRING(bytes.get()), std::size_t(PyBytes_GET_SIZE(bytes.get())));
}

template <class Fn>
Fn symbol(void* lib, const char* name, const std::string& path) {
    void* p = dlsym(lib, name);
    if (!p)
        raise_import_error(PyExc_ImportError, std::string("the OpenBLAS of the scipy-openblas32 "
                                                          "package has no ") + name + " (" +
                                                  kInstall + ")", path);
    return reinterpret_cast<Fn>(p);
}

void open_library(const std::string& path) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        raise_import_error(PyExc_ImportError,
                           std::string("cannot load the OpenBLAS of the scipy-openblas32 "
                                       "package: ") + (why ? why : path) + " (" + kInstall + ")",
                           path);
    }
    // Kept open for the life of the process: products may run until exit.
    fns.dgemm = symbol<decltype(fns.dgemm)>(lib, "scipy_cblas_dgemm", path);
    fns.dgemv = symbol<decltype(fns.dgemv)>(lib, "scipy_cblas_dgemv", path);
    fns.ddot = symbol<decltype(fns.ddot)>(lib, "scipy_cblas_ddot", path);
    fns.num_threads = reinterpret_cast<decltype(fns.num_threads)>(
        dlsym(lib, "scipy_openblas_get_num_threads"));
    sizes.lib = lib;
    sizes.tls = tls_bytes();
#if defined(__GLIBC__)
    if (dlinfo(lib, RTLD_DI_TLS_MODID, &sizes.tls_module) != 0) sizes.tls_module = 0;
#endif
    sizes.driver = driver_bytes(lib);
    sizes.small = small_kernels(lib);
    read_pool(lib);
#if defined(__aarch64__) && defined(__linux__) && defined(PR_SVE_GET_VL)
    const int vl = prctl(PR_SVE_GET_VL);
    sizes.lanes = vl < 0 ? 4 : std::max(4, (vl & PR_SVE_VL_LEN_MASK) / 4);
#endif
#if defined(__unix__) || defined(__APPLE__)
    // OpenBLAS registered its fork handler when it was loaded, just now or
    // earlier in the process: ours, registered after, runs before it.
    pthread_atfork([] { gate.close_and_drain(); }, [] { gate.open_after_fork(); },
                   [] { gate.open_in_child(); });
#endif
    loaded.store(true, std::memory_order_release);
}

}  // namespace

void load() {
    if (loaded.load(std::memory_order_acquire)) return;
    const std::string path = package_dir() + "/" TRELVAN_BLAS_LIBRARY;
    // A failed load leaves the flag unset: a later import tries again.
    std::call_once(load_once, open_library, path);
}

// Registered with the first product, once for all of them.
void close_at_exit_from_now_on() {
    static const bool registered = Py_AtExit(&close_at_exit) == 0;
    (void)registered;
}

// The largest product, in multiply-adds, that a small-matrix kernel takes,
// and the sizes above which OpenBLAS may split a call across its threads:
// its least thresholds, with room to spare for dot.
constexpr double kSmallProduct = 1e6;
constexpr double kThreadedProduct = 65536;
constexpr double kThreadedMatrixVector = 2304;
constexpr int kThreadedDot = 1000;

// What the small-matrix kernels may copy: on x86-64, up to 4 rows of length
// k, from k = 16 on; elsewhere up to a vector of 32-bit lanes per element of
// the longest side.
std::size_t small_copy_bytes([[maybe_unused]] std::size_t m, [[maybe_unused]] std::size_t n,
                             std::size_t k, double mnk) {
    if (mnk > kSmallProduct) return 0;
#if defined(__x86_64__)
    return k >= 16 ? 32 * k : 0;
#else
    return 8 * sizes.lanes * std::max({m, n, k});
#endif
}

namespace {

// Whether a product of these sizes goes to a small-matrix kernel: yes, no
// or perhaps.  The library is called row-major, so it computes c^T = b^T a^T.
enum class Small : std::uint8_t { No, Yes, Perhaps };

Small small_kernel(bool trans_a, bool trans_b, int m, int n, int k, double mnk) {
    if (mnk > kSmallProduct) return Small::No;
    switch (sizes.small) {
    case SmallKernels::None:
        return Small::No;
    case SmallKernels::SkylakeX:
        return trans_b && !trans_a && (double(m) * double(n) > 1200 || k < 32) ? Small::No
                                                                               : Small::Yes;
    case SmallKernels::Unknown:
        break;
    }
    return Small::Perhaps;
}

}  // namespace

void gemm(bool trans_a, bool trans_b, int m, int n, int k, const double* a, int lda,
          const double* b, int ldb, double* c, int ldc) {
    const double mnk = double(m) * double(n) * double(k);
    const Small small = small_kernel(trans_a, trans_b, m, n, k, mnk);
    Need need;
    if (small != Small::No)
        need.copy = small_copy_bytes(std::size_t(m), std::size_t(n), std::size_t(k), mnk);
    need.small = small == Small::Yes;
    need.pool = !need.small;
    need.threaded = need.driver = !need.small && mnk > kThreadedProduct;
    // With beta 0 the kernel stores every element of c without reading it.
    gate.pass(need, [&] {
        fns.dgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans,
                  trans_b ? CblasTrans : CblasNoTrans, m, n, k, 1.0, a, lda, b, ldb, 0.0, c, ldc);
    });
}

void gemv(bool trans, int rows, int cols, const double* a, int lda, const double* x, int incx,
          double* y) {
    Need need;
    need.pool = std::size_t(rows) + std::size_t(cols) > sizes.gemv_stack;
    need.threaded = double(rows) * double(cols) >= kThreadedMatrixVector;
    gate.pass(need, [&] {
        fns.dgemv(CblasRowMajor, trans ? CblasTrans : CblasNoTrans, rows, cols, 1.0, a, lda, x,
                  incx, 0.0, y, 1);
    });
}

double dot(int n, const double* x, int incx, const double* y, int incy) {
    Need need;
    need.threaded = n > kThreadedDot;
    double s = 0.0;
    gate.pass(need, [&] { s = fns.ddot(n, x, incx, y, incy); });
    return s;
}

}  // namespace qv::blas
