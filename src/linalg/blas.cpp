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

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "core/array.h"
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
class Gate {
public:
    template <class F>
    void pass(F&& call) {
        int at_once;
        for (;;) {
            at_once = inside_.fetch_add(1) + 1;
            if (closed_.load() == 0) break;
            inside_.fetch_sub(1);
            while (closed_.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { n.fetch_sub(1); }
        } leave{inside_};
        // OpenBLAS maps a work buffer (33 MB) for a call that finds none free
        // and ends the process when it cannot; buffers are kept for later
        // calls.  So until as many calls have run at once as now do, room for
        // one more is looked for first, and its lack is MemoryError.
        if (at_once > buffered_.load() && !core::can_allocate(kBufferRoom)) throw std::bad_alloc();
        call();
        for (int b = buffered_.load(); b < at_once && !buffered_.compare_exchange_weak(b, at_once);) {
        }
    }
    // Closings are counted: one by the interpreter's exit stays, and forks
    // from two threads at once each reopen only their own.
    void close_and_drain() {
        closed_.fetch_add(1);
        while (inside_.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    void open() { closed_.fetch_sub(1); }
    // A child has none of the calls that were inside.
    void open_in_child() {
        inside_.store(0);
        open();
    }

private:
    static constexpr std::size_t kBufferRoom = std::size_t(64) << 20;
    std::atomic<int> inside_{0};
    std::atomic<int> closed_{0};
    std::atomic<int> buffered_{0};  // calls known to have run at once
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
};

Functions fns;
std::once_flag load_once;
std::atomic<bool> loaded{false};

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
#if defined(__unix__) || defined(__APPLE__)
    // OpenBLAS registered its fork handler when it was loaded, just now or
    // earlier in the process: ours, registered after, runs before it.
    pthread_atfork([] { gate.close_and_drain(); }, [] { gate.open(); },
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

void gemm(bool trans_a, bool trans_b, int m, int n, int k, const double* a, int lda,
          const double* b, int ldb, double* c, int ldc) {
    // With beta 0 the kernel stores every element of c without reading it.
    gate.pass([&] {
        fns.dgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans,
                  trans_b ? CblasTrans : CblasNoTrans, m, n, k, 1.0, a, lda, b, ldb, 0.0, c, ldc);
    });
}

void gemv(bool trans, int rows, int cols, const double* a, int lda, const double* x, int incx,
          double* y) {
    gate.pass([&] {
        fns.dgemv(CblasRowMajor, trans ? CblasTrans : CblasNoTrans, rows, cols, 1.0, a, lda, x,
                  incx, 0.0, y, 1);
    });
}

double dot(int n, const double* x, int incx, const double* y, int incy) {
    double s = 0.0;
    gate.pass([&] { s = fns.ddot(n, x, incx, y, incy); });
    return s;
}

}  // namespace qv::blas
