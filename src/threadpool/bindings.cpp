// Python face of the pools and thresholds: thread counts, parallel_context and
// the threshold getters/setters.
#include <new>
#include <stdexcept>
#include <string>

#include "py/args.h"
#include "py/borrow.h"
#include "py/convert.h"
#include "py/module.h"
#include "threadpool/pool.h"

namespace {

// Worker count asked for by an optional num_threads argument: 0 or absent
// means the default count, anything else is capped at the CPU count.
std::uint64_t target_count(PyObject* num_threads) {
    const std::uint64_t requested = num_threads ? py::arg_u64(num_threads, "num_threads") : 0;
    // With 8 CPUs, 64 becomes 8 and 3 stays 3. The default used for 0 may come from
    // QUORVEX_NUM_THREADS, which is capped at the CPU count as well.
    return requested == 0 ? tp::default_thread_count() : std::min(requested, tp::cpu_count());
}

// Rebuilds the global pool, keeping the interpreter lock (no worker ever
// asks for it); a pool that cannot be built raises RuntimeError and leaves
// the old one in place.
void rebuild_or_raise(std::uint64_t target) {
    try {
        // The new pool is built before it is swapped in, so a failed build throws with the global
        // slot untouched.
        tp::rebuild_global_pool(target);
    } catch (const std::runtime_error& e) {
        py::raise(PyExc_RuntimeError, e.what());
    }
}

PyObject* set_num_threads_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    static const py::Signature sig("set_num_threads", {py::opt("num_threads")});
    py::Args a = sig.parse(args, nargs, kwnames);
    // A call without an argument is not a no-op: it rebuilds the pool with the default count, even
    // if that count is already in use.
    rebuild_or_raise(target_count(a[0]));
    Py_RETURN_NONE;
}

PyObject* get_num_threads_impl(PyObject*) {
    std::uint64_t n = tp::num_threads();
    // A count of 0 means the slot holds no pool, as before the first use or after a fork.
    // global_pool() builds one and sets the count, so it is read again.
    if (n == 0) {
        tp::PoolHandle h = tp::global_pool();
        n = tp::num_threads();
        // After a failed build global_pool() returns null without a new try for up to two seconds
        // while the process limits stay the same, so calls in that time raise at once.
        if (!h || n == 0)
            py::raise(PyExc_RuntimeError, "the worker thread pool cannot be created");
    }
    return py::uint_obj(n).release();
}

PyObject* get_num_cpus_impl(PyObject*) { return py::uint_obj(tp::cpu_count()).release(); }

PyObject* get_parallel_thresholds_impl(PyObject*) {
    py::Ref d = py::checked(PyDict_New());
    auto put = [&](const char* key, std::uint64_t v) {
        py::Ref val = py::uint_obj(v);
        // The dict takes its own reference, so val drops ours on return; on failure the Python
        // error is already set.
        if (PyDict_SetItemString(d.get(), key, val.get()) < 0) throw py::PyErrSet{};
    };
    put("cheap", tp::threshold_cheap());
    put("medium", tp::threshold_medium());
    put("expensive", tp::threshold_expensive());
    return d.release();
}

PyObject* set_parallel_thresholds_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    static const py::Signature sig("set_parallel_thresholds",
                                   {py::opt("cheap"), py::opt("medium"), py::opt("expensive")});
    py::Args a = sig.parse(args, nargs, kwnames);
    // names, slots and the signature must list the thresholds in one order, since the index i ties
    // the three together.
    static const char* const names[3] = {"cheap", "medium", "expensive"};
    std::atomic<std::uint64_t>* slots[3] = {&tp::PARALLEL_THRESHOLD_CHEAP,
                                            &tp::PARALLEL_THRESHOLD_MEDIUM,
                                            &tp::PARALLEL_THRESHOLD_EXPENSIVE};
    // Every given value is converted before any is checked or stored.
    std::uint64_t v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        if (a.given(i)) v[i] = py::arg_u64(a[i], names[i]);
    for (int i = 0; i < 3; ++i) {
        if (!a.given(i)) continue;
        if (v[i] == 0) py::raise(PyExc_ValueError, std::string(names[i]) + " 阈值必须 >= 1");
        // Relaxed is enough: each threshold is a number on its own and publishes no other data.
        slots[i]->store(v[i], std::memory_order_relaxed);
    }
    Py_RETURN_NONE;
}

py::Function reg_set("set_num_threads", py::fast<set_num_threads_impl>,
                      "set_num_threads(num_threads=0)\n--\n\n"
                      "设置全局工作线程池的线程数；0 表示使用默认值。\n\n"
                      "示例: set_num_threads(4)");
py::Function reg_get("get_num_threads", py::noargs<get_num_threads_impl>,
                     "get_num_threads()\n--\n\n返回全局工作线程池的线程数。");
py::Function reg_cpus("get_num_cpus", py::noargs<get_num_cpus_impl>,
                      "get_num_cpus()\n--\n\n返回进程可用的 CPU 数。");
py::Function reg_gth("get_parallel_thresholds", py::noargs<get_parallel_thresholds_impl>,
                     "get_parallel_thresholds()\n--\n\n返回三个并行阈值组成的字典。");
py::Function reg_sth("set_parallel_thresholds", py::fast<set_parallel_thresholds_impl>,
                     "set_parallel_thresholds(cheap=None, medium=None, expensive=None)\n--\n\n"
                     "设置并行阈值；None 表示保持不变。");

// --- parallel_context ------------------------------------------------------------

struct ContextObject {
    PyObject_HEAD
    std::uint64_t num_threads;
    // The pool that was global before the context, paired with saved_num_threads; null once
    // __exit__ has put it back.
    tp::PoolHandle saved_pool;
    std::uint64_t saved_num_threads;
    py::BorrowFlag borrow_flag;
};

py::TypeCell context_cell;

// The switch happens here, when the object is made, and not in __enter__: creating a
// parallel_context without a with statement already changes the global pool.
PyObject* context_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return py::guard([&]() -> PyObject* {
        static const py::Signature sig("parallel_context.__new__", {py::opt("num_threads")});
        py::Args a = sig.parse_tuple(args, kwargs);
        const std::uint64_t target = target_count(a[0]);
        // Builds the pool if there is none yet, so that there is one to save: __exit__ restores
        // nothing when saved_pool is null.
        if (!tp::global_pool())
            py::raise(PyExc_RuntimeError, "the worker thread pool cannot be created");
        std::uint64_t saved_n = tp::num_threads();
        tp::PoolHandle saved = tp::peek_global_pool();
        rebuild_or_raise(target);
        PyObject* o = type->tp_alloc(type, 0);
        if (!o) throw py::PyErrSet{};
        auto* self = reinterpret_cast<ContextObject*>(o);
        self->num_threads = target;
        // tp_alloc hands back zeroed memory in which no constructor has run, so the members with
        // constructors are built in place; context_dealloc destroys them by hand to match.
        new (&self->saved_pool) tp::PoolHandle(std::move(saved));
        self->saved_num_threads = saved_n;
        new (&self->borrow_flag) py::BorrowFlag(0);
        return o;
    });
}

void context_dealloc(PyObject* o) {
    // The type is read before the object is freed, and its reference, taken by tp_alloc for a heap
    // type, is given up last.
    PyTypeObject* tp_ = Py_TYPE(o);
    auto* self = reinterpret_cast<ContextObject*>(o);
    self->saved_pool.~shared_ptr();
    self->borrow_flag.~atomic();
    tp_->tp_free(o);
    Py_DECREF(tp_);
}

PyObject* context_enter(PyObject* self) {
    auto* c = reinterpret_cast<ContextObject*>(self);
    py::SharedBorrow b(c->borrow_flag);
    return py::uint_obj(c->num_threads).release();
}

PyObject* context_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("parallel_context.__exit__",
                                   {{"_exc_type"}, {"_exc_val"}, {"_exc_tb"}});
    sig.parse(args, nargs, kwnames);
    auto* c = reinterpret_cast<ContextObject*>(self);
    py::ExclusiveBorrow b(c->borrow_flag);
    // A second __exit__ finds saved_pool empty and changes nothing. With 8 threads before, a
    // set_num_threads(4) inside the with body is undone as well: the count goes back to 8.
    if (c->saved_pool) {
        tp::PoolHandle h = std::move(c->saved_pool);
        c->saved_pool.reset();
        // old is released at the end of this block, after the swap has let go of the slot's lock;
        // if it was the last handle, its workers are told to stop.
        tp::PoolHandle old = tp::swap_global_pool(std::move(h), c->saved_num_threads);
    }
    // False lets an exception from the with body go on.
    Py_RETURN_FALSE;
}

py::Method m_enter("parallel_context", "__enter__", py::noargs<context_enter>,
                   "__enter__($self)\n--\n\n");
py::Method m_exit("parallel_context", "__exit__", py::fast<context_exit>,
                  "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n");

PyTypeObject* context_type() {
    return context_cell.get([] {
        return py::create_class({"parallel_context",
                                  "parallel_context(num_threads=0)\n--\n\n"
                                  "临时切换全局工作线程池的线程数的上下文管理器。\n\n"
                                  "示例: with parallel_context(2) as n: ...",
                                  int(sizeof(ContextObject)),
                                  0,
                                  {{Py_tp_new, reinterpret_cast<void*>(context_new)},
                                   {Py_tp_dealloc, reinterpret_cast<void*>(context_dealloc)}},
                                  {"__enter__", "__exit__"}});
    });
}

py::ClassFactory reg_context("parallel_context", context_type);

}  // namespace
