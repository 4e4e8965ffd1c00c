#include "array/convert.h"

#include <array>
#include <atomic>
#include <cstring>
#include <optional>

#include "buffer/read.h"
#include "py/args.h"
#include "py/recursion.h"
#include "py/module.h"
#include "py/names.h"
#include "threadpool/pool.h"

namespace qv {

// Calls obj.tolist(); null (error discarded) when missing or raising.
py::Ref call_tolist(PyObject* obj) {
    PyObject* r = PyObject_CallMethodNoArgs(obj, py::interned<"tolist">());
    if (!r) py::discard_error();
    return py::Ref::steal(r);
}

namespace {

// read_number after the float conversion, which ended as `read`.
NumberKind number_of(PyObject* obj, py::RealRead read, Py_complex& out) {
    switch (read) {
    case py::RealRead::Read:
        out.imag = 0.0;
        return NumberKind::Real;
    case py::RealRead::Complex:
        if (py::try_c128(obj, out)) return NumberKind::Complex;
        break;
    case py::RealRead::Failed:
        break;
    }
    py::discard_error();
    return NumberKind::None;
}

}  // namespace

NumberKind read_number(PyObject* obj, Py_complex& out) {
    return number_of(obj, py::read_f64(obj, out.real), out);
}

namespace {

class Depth : py::NestingGuard {
public:
    Depth() : py::NestingGuard(" while converting an object to an array") {}
};

using py::discard_error;

[[noreturn]] void unsupported() { py::raise(PyExc_TypeError, "Unsupported data type"); }
[[noreturn]] void ragged() { py::raise(PyExc_ValueError, "All sub-arrays must have the same shape"); }

// Snapshot of a list's or tuple's items, each held by a strong reference.
std::vector<py::Ref> snapshot_items(PyObject* seq) {
    std::vector<py::Ref> items;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    items.reserve(std::size_t(n));
    PyObject** src = PySequence_Fast_ITEMS(seq);
    for (Py_ssize_t i = 0; i < n; ++i) items.push_back(py::Ref::borrow(src[i]));
    return items;
}

// Shapes of a sequence's items: all must match (checked once every item has
// been read), and the sequence's shape is its length followed by theirs.
class ItemShapes {
public:
    void add(const core::Dims& d) {
        if (!have_first_) {
            first_ = d;
            have_first_ = true;
        } else if (!(d == first_)) {
            mismatch_ = true;
        }
    }
    bool equal() const { return !mismatch_; }
    core::Dims shape(std::size_t count) const {
        core::Dims s{count};
        for (std::size_t d : first_) s.push_back(d);
        return s;
    }

private:
    core::Dims first_;
    bool have_first_ = false, mismatch_ = false;
};

// The type's own tolist is a C method.  One written in Python may list other
// values than the buffer holds: a masked array lists None where masked.
bool plain_tolist(PyObject* obj) {
    // A static immutable type of a plain metatype (NumPy's ndarray) keeps its
    // answer for good: its attributes never change and it is never freed.
    static std::atomic<PyTypeObject*> known{nullptr};
    PyTypeObject* const type = Py_TYPE(obj);
    if (type == known.load(std::memory_order_relaxed)) return true;
    py::Ref m = py::Ref::steal(
        PyObject_GetAttr(reinterpret_cast<PyObject*>(type), py::interned<"tolist">()));
    if (!m) {
        PyErr_Clear();
        return false;
    }
    const bool plain = Py_IS_TYPE(m.get(), &PyMethodDescr_Type);
    if (plain && Py_IS_TYPE(type, &PyType_Type) && !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) &&
        PyType_HasFeature(type, Py_TPFLAGS_IMMUTABLETYPE))
        known.store(type, std::memory_order_relaxed);
    return plain;
}

// An array of another library: a sized object with a buffer and a plain
// tolist.
bool other_array(PyObject* obj) {
    return PyObject_CheckBuffer(obj) && py::has_length(Py_TYPE(obj)) && !is_ndarray(obj) &&
           plain_tolist(obj);
}

// The float and complex methods of a static type are C code, which for
// NumPy's arrays reads the one number of a 0-d array from its buffer; a
// subclass's may be Python code that gives another.
bool numbers_from_buffer(PyTypeObject* t) {
    return !PyType_HasFeature(t, Py_TPFLAGS_HEAPTYPE) && t->tp_as_number &&
           t->tp_as_number->nb_float && _PyType_Lookup(t, py::interned<"__complex__">());
}

}  // namespace

bool plain_other_array(PyObject* obj) {
    return other_array(obj) && numbers_from_buffer(Py_TYPE(obj));
}

namespace {

// The dtype object last seen on a 0-d array of native doubles, one per
// interpreter, whose dict holds it.  Each thread remembers its address, which
// it trusts only while that dtype is held, so that no other object can have
// it: the capsule that holds it starts a new generation before letting it go,
// however it goes (replaced by a later one, also by code that runs while it
// is being replaced, or with the interpreter's dict), and an address
// remembered in an earlier generation is trusted no more.
//
// Not one per thread state: a finalizer that converts while its thread ends
// (of an object in a threading.local) would make the thread state's dict anew
// once CPython has released it, and nothing releases that one.  CPython 3.11
// does not mark a thread state being cleared (3.12 does), nor does it clear
// anything of it first: such a finalizer cannot be told from the first
// conversion of a thread without a dict.
namespace doubles_dtype {

constexpr const char* kCapsule = "trelvan.doubles_dtype";

std::atomic<std::uint64_t> generation{1};

struct Seen {
    PyObject* dtype = nullptr;
    std::uint64_t generation = 0;
};
thread_local Seen tl_seen QV_TLS_FAST;

// An address trusted is that of a live dtype, whichever interpreter holds
// it: one object with that address now is that dtype.
bool is(PyObject* dtype) {
    return dtype == tl_seen.dtype &&
           tl_seen.generation == generation.load(std::memory_order_acquire);
}

void release(PyObject* capsule) {
    generation.fetch_add(1, std::memory_order_acq_rel);
    Py_DECREF(static_cast<PyObject*>(PyCapsule_GetPointer(capsule, kCapsule)));
}

// The dtype that dict holds (borrowed), or null.
PyObject* held(PyObject* dict, PyObject* key) {
    PyObject* const capsule = PyDict_GetItemWithError(dict, key);
    if (!capsule || !PyCapsule_IsValid(capsule, kCapsule)) {
        PyErr_Clear();
        return nullptr;
    }
    return static_cast<PyObject*>(PyCapsule_GetPointer(capsule, kCapsule));
}

// The dict is asked for only where the address remembered is not trusted;
// the dtype held is replaced only by another.
void learn(PyObject* dtype) {
    PyObject* const dict = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!dict) return;
    PyObject* const key = py::interned<"trelvan.doubles_dtype">();
    if (held(dict, key) != dtype) {
        const py::Ref capsule = py::Ref::steal(PyCapsule_New(dtype, kCapsule, release));
        if (!capsule) {
            PyErr_Clear();
            return;
        }
        Py_INCREF(dtype);
        // Releasing the one it replaces may run code that converts: the dict
        // holds what was set last.
        if (PyDict_SetItem(dict, key, capsule.get()) < 0) PyErr_Clear();
    }
    // The generation is read first: a dtype let go after it is read is not
    // trusted, whichever thread lets it go.
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    tl_seen = {held(dict, key), now};
}

}  // namespace doubles_dtype

// An array of another library (other_array).  Its numeric buffer is asked
// for once, before its number methods run: one with axes is then known to be
// no complex number, and is read once the float and index attempts have
// failed (Direct); one without axes is read at once where its number methods
// would read the same number.
//
// A buffer request costs an array of NumPy more than the rest of the
// conversion, so a 0-d one whose dtype object was seen before on a 0-d array
// of native doubles is read by its float method instead, which gives the
// same bits (doubles_dtype).
class Exported {
public:
    explicit Exported(PyObject* obj) {
        if (!other_array(obj)) return;
        asked_ = true;
        const bool plain = numbers_from_buffer(Py_TYPE(obj));
        if (plain) dtype_ = dtype_without_axes(obj);
        const bool known = dtype_ && doubles_dtype::is(dtype_.get());
        if (known && read_double(obj)) return;
        buffer_.emplace(obj, buf::NumericBuffer::Axes::Any);
        if (!*buffer_ || (without_axes() && !plain)) {
            buffer_.reset();
        } else if (dtype_ && !known && without_axes() && buffer_->native_doubles()) {
            doubles_dtype::learn(dtype_.get());
        }
    }
    // Whether the buffer was asked for (it is then here, or no numeric one).
    bool asked() const { return asked_; }
    const buf::NumericBuffer* buffer() const { return buffer_ ? &*buffer_ : nullptr; }
    // A number to read, from the buffer or read already.
    bool without_axes() const { return double_ || (buffer_ && buffer_->dims().empty()); }
    // That number, by its kind.
    NumberKind number(Py_complex& out) const {
        out.imag = 0.0;
        if (double_) {
            out.real = *double_;
            return NumberKind::Real;
        }
        const bool complex = buffer_->is_complex();
        buffer_->read_into(&out.real, complex ? &out.imag : nullptr);
        return complex ? NumberKind::Complex : NumberKind::Real;
    }
    // read_number of obj.
    NumberKind read_number(PyObject* obj, Py_complex& out) const {
        return without_axes() ? number(out) : number_of(obj, read_f64(obj, out.real), out);
    }

    // The dtype of a 0-d array of a plain type (numbers_from_buffer), where
    // its getter gave one.
    PyObject* dtype() const { return dtype_.get(); }
    // The getter of a type's dtype attribute, where it is called directly.
    static const PyGetSetDef* dtype_getter(PyTypeObject* t) { return getters(t).dtype; }

    // The float conversion of obj (py::read_f64), without the complex test
    // where the buffer has answered it: a sized object is a complex number
    // only as a complex subclass or a 0-d array.
    py::RealRead read_f64(PyObject* obj, double& out) const {
        if (!buffer_ || PyComplex_Check(obj)) return py::read_f64(obj, out);
        return py::interpreter_f64(obj, out) ? py::RealRead::Read : py::RealRead::Failed;
    }

private:
    // The getters of a type's "ndim" and "dtype" attributes, called
    // directly: an attribute lookup costs more than they do.  Only for a
    // static type (whose attributes cannot be set) with the plain attribute
    // lookup, where an instance's dict cannot hide such a data descriptor.
    struct Getters {
        PyTypeObject* type = nullptr;
        const PyGetSetDef* ndim = nullptr;
        const PyGetSetDef* dtype = nullptr;
    };
    static const PyGetSetDef* getter_of(PyTypeObject* t, PyObject* name) {
        PyObject* d = _PyType_Lookup(t, name);
        if (!d || !Py_IS_TYPE(d, &PyGetSetDescr_Type)) return nullptr;
        const PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(d)->d_getset;
        return def->get ? def : nullptr;
    }
    static const Getters& getters(PyTypeObject* t) {
        static thread_local Getters known QV_TLS_FAST;
        if (known.type != t) {
            known = Getters{t};
            if (t->tp_getattro == PyObject_GenericGetAttr) {
                known.ndim = getter_of(t, py::interned<"ndim">());
                known.dtype = getter_of(t, py::interned<"dtype">());
            }
        }
        return known;
    }
    // obj's dtype where its ndim is 0, else empty (errors discarded).
    static py::Ref dtype_without_axes(PyObject* obj) {
        const Getters& g = getters(Py_TYPE(obj));
        if (!g.ndim || !g.dtype) return {};
        py::Ref ndim = py::Ref::steal(g.ndim->get(obj, g.ndim->closure));
        if (!ndim || !PyLong_CheckExact(ndim.get()) || PyLong_AsLong(ndim.get()) != 0) {
            if (PyErr_Occurred()) discard_error();
            return {};
        }
        py::Ref dtype = py::Ref::steal(g.dtype->get(obj, g.dtype->closure));
        if (!dtype) discard_error();
        return dtype;
    }
    // Only for a type whose float slot is C code (numbers_from_buffer).
    bool read_double(PyObject* obj) {
        double v = 0.0;
        if (!py::slot_f64(obj, v)) {
            discard_error();
            return false;
        }
        double_ = v;
        return true;
    }

    py::Ref dtype_;
    std::optional<double> double_;
    std::optional<buf::NumericBuffer> buffer_;
    bool asked_ = false;
};

// What the walks read in one piece where they would call tolist: an ndarray
// of ours part by part, or the numeric buffer of an object with a plain
// tolist (exported's, where it asked for it).  Empty for anything else.
class Direct {
public:
    Direct(PyObject* obj, const Exported& exported) : own_(ArrayRef::try_shared(obj)) {
        if (own_) return;
        if (exported.asked()) {
            buffer_ = exported.buffer();
        } else if (PyObject_CheckBuffer(obj) && plain_tolist(obj)) {
            asked_here_.emplace(obj);
            if (*asked_here_) buffer_ = &*asked_here_;
        }
    }
    explicit operator bool() const { return own_ || buffer_; }
    bool is_complex() const { return own_ ? own_->is_complex() : buffer_->is_complex(); }
    const core::Dims& dims() const { return own_ ? own_->data.dims : buffer_->dims(); }
    std::size_t size() const { return core::product(dims()); }

    // Row-major values at re, and at im when complex.  Large copies run
    // without the interpreter lock: the borrow or the held buffer keeps the
    // source alive and its shape fixed meanwhile.
    void read_into(double* re, double* im) const {
        const auto copy = [&] {
            if (!own_) return buffer_->read_into(re, im);
            own_->data.copy_to_c(re);
            if (own_->imag) own_->imag->copy_to_c(im);
        };
        if (size() >= tp::threshold_cheap()) py::without_gil(copy);
        else copy();
    }
    // A new array made in place in out.
    void read(std::optional<NdArray>& out) const {
        NdArray& r = out.emplace(core::Array::uninit(dims()));
        if (is_complex()) r.imag = core::Array::uninit(dims());
        read_into(r.data.ptr, r.imag ? r.imag->ptr : nullptr);
    }
    // Appended to the walk's values; a real source adds imaginary zeros.
    void append(std::vector<double>& re, std::vector<double>* im) const {
        const std::size_t base = re.size();
        re.resize(base + size());
        if (im) im->resize(base + size());
        read_into(re.data() + base, im && is_complex() ? im->data() + base : nullptr);
    }

private:
    ArrayRef own_;
    std::optional<buf::NumericBuffer> asked_here_;
    const buf::NumericBuffer* buffer_ = nullptr;
};

// How a real walk ended.  Its refusals are values, not errors: each sends
// array_from_object to the complex walk, and unwinding would cost more than
// the rest of a small conversion.
enum class Walk : std::uint8_t { Done, Unsupported, Ragged };

// Values are appended to one vector for the whole nesting; shape is that of
// obj alone.  Given `whole`, an obj read directly becomes that array instead.
[[nodiscard]] Walk real_walk(PyObject* obj, std::vector<double>& values, core::Dims& shape,
                             std::optional<NdArray>* whole = nullptr);

// Built-in complex numbers and tuples have no float, index or tolist method
// that the real walk could use (their types are immutable).
bool never_real(PyObject* obj) { return PyComplex_CheckExact(obj) || PyTuple_CheckExact(obj); }

// The fast pass's float conversion of an item of a type not read before:
// false, with any error set, ends the pass.  An array of another library is
// one number only without axes; the general pass reads the others, trying
// their float methods as this pass would.  A 0-d array read as real gives
// its dtype, where its type has a getter.
bool first_of_type(PyObject* item, double& v, py::Ref& dtype) {
    const Exported exported(item);
    if (exported.without_axes()) {
        Py_complex c;
        const bool real = exported.number(c) == NumberKind::Real;
        v = c.real;
        if (real) dtype = py::Ref::borrow(exported.dtype());
        return real;
    }
    return !exported.buffer() && py::try_f64(item, v);
}

// The type last read as a real number by a list's fast pass: its later items
// skip the complex test (held: a float method may drop the last item of that
// type).  An array of another library is no complex number by its type
// alone, a 0-d one of complex long doubles converting to float with only a
// warning: its later items skip it where their dtype is one read as real
// before (held likewise; a few, for lists that mix them).
class KnownReal {
public:
    bool covers(PyObject* item) const {
        if (Py_TYPE(item) != type_) return false;
        if (!by_dtype_) return true;
        if (count_ == 0) return false;
        PyObject* const d = dtype_get_->get(item, dtype_get_->closure);
        if (!d) {
            discard_error();
            return false;
        }
        bool known = false;
        for (std::size_t i = 0; i < count_ && !known; ++i) known = d == dtypes_[i].get();
        Py_DECREF(d);
        return known;
    }
    // The number of an item it covers; false, with any error set, ends the
    // fast pass.
    bool read(PyObject* item, double& v) const {
        // A dtype was learned only for a type whose float slot is C code
        // (numbers_from_buffer); a value it does not give as a float is left
        // to the general pass.
        return count_ == 0 ? py::interpreter_f64(item, v) : py::slot_f64(item, v);
    }
    // item was read as real; dtype is that of a 0-d array read so.
    void learn(PyObject* item, py::Ref&& dtype) {
        PyTypeObject* const t = Py_TYPE(item);
        if (t != type_) {
            hold_ = py::Ref::borrow(reinterpret_cast<PyObject*>(t));
            type_ = t;
            // A float subclass is no complex number, and the interpreter
            // reads its value without the float slot.
            by_dtype_ = py::has_length(t) && t->tp_as_buffer && t->tp_as_buffer->bf_getbuffer &&
                        !PyType_IsSubtype(t, &PyFloat_Type);
            dtype_get_ = by_dtype_ ? Exported::dtype_getter(t) : nullptr;
            for (std::size_t i = 0; i < count_; ++i) dtypes_[i] = py::Ref();
            count_ = 0;
        }
        if (!dtype || !dtype_get_) return;
        dtypes_[count_ < dtypes_.size() ? count_++ : count_ - 1] = std::move(dtype);
    }

private:
    py::Ref hold_;
    PyTypeObject* type_ = nullptr;
    bool by_dtype_ = false;
    const PyGetSetDef* dtype_get_ = nullptr;
    std::array<py::Ref, 4> dtypes_;
    std::size_t count_ = 0;
};

[[nodiscard]] Walk real_walk_list(PyObject* list, std::vector<double>& values, core::Dims& shape) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    if (n == 0) {
        shape = {0};
        return Walk::Done;
    }
    // Fast pass: a flat list of numbers.
    // Reserve only into an empty vector: exact reserves per row would defeat
    // its geometric growth.
    const std::size_t base = values.size();
    if (base == 0) values.reserve(std::size_t(n));
    bool flat = true;
    KnownReal known_real;
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (PyFloat_CheckExact(item)) {
            values.push_back(PyFloat_AS_DOUBLE(item));
            continue;
        }
        py::Ref hold = py::Ref::borrow(item);
        const bool known = known_real.covers(item);
        // The general pass would refuse the walk at this item, having read
        // the numbers before it once more.
        if (!known && never_real(item)) return Walk::Unsupported;
        if (!known && (PyList_Check(item) || PyTuple_Check(item))) {
            flat = false;
            break;
        }
        double v = 0.0;
        py::Ref dtype;
        // A known type is none whose float slot only refuses.
        if (!(known ? known_real.read(item, v) : first_of_type(item, v, dtype))) {
            discard_error();
            flat = false;
            break;
        }
        if (!known) known_real.learn(item, std::move(dtype));
        values.push_back(v);
    }
    if (flat) {
        shape = {std::size_t(n)};
        return Walk::Done;
    }
    values.resize(base);
    // General pass: each item by the full walk.
    ItemShapes shapes;
    Py_ssize_t count = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        py::Ref item = py::Ref::borrow(PyList_GET_ITEM(list, i));
        core::Dims sub;
        if (const Walk w = real_walk(item.get(), values, sub); w != Walk::Done) return w;
        shapes.add(sub);
        ++count;
    }
    if (!shapes.equal()) return Walk::Ragged;
    shape = shapes.shape(std::size_t(count));
    return Walk::Done;
}

Walk real_walk(PyObject* obj, std::vector<double>& values, core::Dims& shape,
               std::optional<NdArray>* whole) {
    Depth depth;
    // A plain list is never a number: skip the failed float conversion.
    if (PyList_CheckExact(obj)) return real_walk_list(obj, values, shape);
    if (never_real(obj)) return Walk::Unsupported;
    const Exported exported(obj);
    Py_complex c;
    py::RealRead read;
    if (exported.without_axes()) {
        // A complex one is refused as complex numbers are, but by a whole
        // conversion, whose complex walk would only ask for it again (as for
        // a complex buffer with axes below).
        if (exported.number(c) == NumberKind::Complex) {
            if (!whole) return Walk::Unsupported;
            whole->emplace(core::Array::scalar(c.real), core::Array::scalar(c.imag));
            return Walk::Done;
        }
        read = py::RealRead::Read;
    } else {
        read = exported.read_f64(obj, c.real);
    }
    if (read == py::RealRead::Read) {
        if (whole) {
            whole->emplace(core::Array::scalar(c.real));
        } else {
            values.push_back(c.real);
            shape.clear();
        }
        return Walk::Done;
    }
    if (read == py::RealRead::Failed) discard_error();
    if (PyList_Check(obj)) return real_walk_list(obj, values, shape);
    // Not the throwing form: a failed attempt is the usual way to an array of
    // another library, and unwinding would cost more than the rest of it.
    // Without an index method the attempt could only fail.
    if (PyLong_Check(obj) || PyIndex_Check(obj)) {
        if (std::int32_t i; py::try_i32(obj, i)) {
            values.push_back(double(i));
            shape.clear();
            return Walk::Done;
        }
        discard_error();
    }
    // A complex number's tolist is itself, for NumPy's long double ones: the
    // walk would only go round until the nesting limit.
    if (read == py::RealRead::Complex) return Walk::Unsupported;
    if (const Direct d(obj, exported); d) {
        if (d.is_complex()) {
            // Complex elements are refused here as tolist's complex numbers
            // are.  The complex walk that a whole conversion then runs would
            // read this same buffer after the same failed float conversion,
            // so it is read for it now; not for a tuple, which that walk
            // takes otherwise.
            if (!whole || PyTuple_Check(obj)) return Walk::Unsupported;
            d.read(*whole);
            return Walk::Done;
        }
        shape = d.dims();
        if (whole) d.read(*whole);
        else d.append(values, nullptr);
        return Walk::Done;
    }
    py::Ref r = call_tolist(obj);
    if (!r) return Walk::Unsupported;
    return real_walk(r.get(), values, shape);
}

// `exported` is obj's.
void complex_walk(PyObject* obj, const Exported& exported, ComplexData& out,
                  std::optional<NdArray>* whole = nullptr) {
    Depth depth;
    // Plain lists and tuples are never numbers: skip the failed conversion.
    if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) {
        Py_complex c;
        if (const NumberKind kind = exported.read_number(obj, c); kind != NumberKind::None) {
            out.re.push_back(c.real);
            out.im.push_back(c.imag);
            out.shape.clear();
            if (kind == NumberKind::Complex) out.any_complex = true;
            return;
        }
    }
    if (PyList_Check(obj) || PyTuple_Check(obj)) {
        std::vector<py::Ref> items = snapshot_items(obj);
        if (items.empty()) {
            out.shape = {0};
            return;
        }
        ItemShapes shapes;
        for (const py::Ref& item : items) {
            complex_walk(item.get(), Exported(item.get()), out);
            shapes.add(out.shape);
        }
        if (!shapes.equal()) ragged();
        out.shape = shapes.shape(items.size());
        return;
    }
    if (const Direct d(obj, exported); d) {
        out.shape = d.dims();
        if (d.is_complex()) out.any_complex = true;
        if (whole) d.read(*whole);
        else d.append(out.re, &out.im);
        return;
    }
    py::Ref r = call_tolist(obj);
    if (!r) unsupported();
    complex_walk(r.get(), Exported(r.get()), out);
}

// Container shape errors reach Python as the shape-error ValueError.
template <typename F>
auto shape_checked(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const core::ShapeError& e) {
        py::raise_shape_error(e);
    }
}

NdArray from_complex_data(const ComplexData& cd) {
    return shape_checked([&] {
        NdArray r(core::Array::from_vec(cd.shape, cd.re));
        if (cd.any_complex) r.imag = core::Array::from_vec(cd.shape, cd.im);
        return r;
    });
}

NdArray complex_array(PyObject* obj, const Exported& exported) {
    ComplexData cd;
    std::optional<NdArray> whole;
    complex_walk(obj, exported, cd, &whole);
    return whole ? std::move(*whole) : from_complex_data(cd);
}

}  // namespace

// Nested lists of the elements, built level by level without recursion: an
// array may have far more axes than the native stack has room for frames.
py::Ref tolist(const NdArray& a) {
    const core::Array& re = a.data;
    const core::Array* im = a.imag ? &*a.imag : nullptr;
    const std::size_t nd = re.ndim();
    if (nd == 0) return py::Ref::steal(element_object(a, 0, 0));
    // Per-level state in inline vectors: no heap allocation for usual ranks.
    core::SmallVec<PyObject*> lists(nd, nullptr);  // the list being filled at each level
    core::SmallVec<std::size_t> pos(nd, 0);
    core::SmallVec<std::ptrdiff_t> re_off(nd, 0), im_off(nd, 0);
    py::Ref root = py::checked(PyList_New(Py_ssize_t(re.dims[0])));
    lists[0] = root.get();
    std::size_t level = 0;
    for (;;) {
        const std::size_t n = re.dims[level];
        if (level == nd - 1) {
            PyObject* list = lists[level];
            const std::ptrdiff_t rs = re.strides[level];
            std::ptrdiff_t ro = re_off[level];
            if (!im) {
                for (std::size_t i = 0; i < n; ++i, ro += rs)
                    PyList_SET_ITEM(list, Py_ssize_t(i), py::check(PyFloat_FromDouble(re.ptr[ro])));
            } else {
                const std::ptrdiff_t is = im->strides[level];
                std::ptrdiff_t io = im_off[level];
                for (std::size_t i = 0; i < n; ++i, ro += rs, io += is)
                    PyList_SET_ITEM(list, Py_ssize_t(i), element_object(a, ro, io));
            }
            pos[level] = n;
        }
        if (pos[level] == n) {
            if (level == 0) break;
            --level;
            ++pos[level];
            continue;
        }
        // Descend into the sub-array at pos[level]; the parent owns the new list.
        const std::size_t i = pos[level];
        PyObject* child = py::check(PyList_New(Py_ssize_t(re.dims[level + 1])));
        PyList_SET_ITEM(lists[level], Py_ssize_t(i), child);
        re_off[level + 1] = re_off[level] + std::ptrdiff_t(i) * re.strides[level];
        if (im) im_off[level + 1] = im_off[level] + std::ptrdiff_t(i) * im->strides[level];
        ++level;
        lists[level] = child;
        pos[level] = 0;
    }
    return root;
}

RealData real_data_from_object(PyObject* obj) {
    RealData out;
    switch (real_walk(obj, out.values, out.shape)) {
    case Walk::Done:
        break;
    case Walk::Unsupported:
        unsupported();
    case Walk::Ragged:
        ragged();
    }
    return out;
}

ComplexData complex_data_from_object(PyObject* obj) {
    ComplexData out;
    complex_walk(obj, Exported(obj), out);
    return out;
}

NdArray array_from_object(PyObject* obj) {
    RealData rd;
    std::optional<NdArray> whole;
    Walk walk;
    try {
        walk = real_walk(obj, rd.values, rd.shape, &whole);
    } catch (const py::PyErrSet&) {
        // Runaway nesting, say: the complex walk meets it again and raises it.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
        PyErr_Clear();
        walk = Walk::Unsupported;
    }
    if (whole) return std::move(*whole);
    if (walk == Walk::Done)
        return shape_checked([&] { return NdArray(core::Array::from_vec(rd.shape, rd.values)); });
    return complex_array(obj, Exported(obj));
}

NdArray assigned_value_to_array(PyObject* obj) {
    const Exported exported(obj);
    Py_complex c;
    switch (exported.read_number(obj, c)) {
    case NumberKind::Real:
        return NdArray(core::Array::scalar(c.real));
    case NumberKind::Complex:
        return NdArray(core::Array::scalar(c.real), core::Array::scalar(c.imag));
    case NumberKind::None:
        break;
    }
    if (ArrayRef o = ArrayRef::try_shared(obj)) return o->clone();
    return complex_array(obj, exported);
}

core::Dims parse_shape(PyObject* obj) {
    core::Dims dims;
    if (PyTuple_Check(obj)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(obj);
        for (Py_ssize_t i = 0; i < n; ++i) dims.push_back(py::to_u64(PyTuple_GET_ITEM(obj, i)));
        return dims;
    }
    try {
        dims.push_back(py::to_u64(obj));
        return dims;
    } catch (const py::PyErrSet&) {
        discard_error();
    }
    if (PyList_Check(obj)) {
        const Py_ssize_t n = PyList_GET_SIZE(obj);
        for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(obj); ++i) {
            py::Ref item = py::Ref::borrow(PyList_GET_ITEM(obj, i));
            dims.push_back(py::to_u64(item.get()));
        }
        return dims;
    }
    py::raise(PyExc_TypeError, "Shape must be a tuple or integer");
}

py::Ref shape_to_tuple(const core::Dims& dims) {
    py::Ref t = py::checked(PyTuple_New(Py_ssize_t(dims.size())));
    for (std::size_t i = 0; i < dims.size(); ++i)
        PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), py::uint_obj(dims[i]).release());
    return t;
}

namespace {

PyObject* array_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("array", {{"data"}});
    py::Args a = sig.parse(args, nargs, kwnames);
    return wrap_new(array_from_object(a[0]));
}

PyObject* tolist_impl(PyObject* self) {
    ArrayRef s = ArrayRef::shared_self(self);
    return tolist(*s).release();
}

py::Function reg_array("array", py::fast<array_impl>, "array(data)\n--\n\n");
py::Method m_tolist("ndarray", "tolist", py::noargs<tolist_impl>, "tolist($self)\n--\n\n");

}  // namespace

}  // namespace qv
