// NPZ archives: savez_npz and load_npz, NPY members in our own ZIP container.
#include <string_view>
#include <utility>
#include <vector>

#include "array/ndarray.h"
#include "io/files.h"
#include "io/npy.h"
#include "io/zip.h"
#include "py/args.h"
#include "py/module.h"

namespace io {

namespace {

// Saving appends this suffix where a name lacks it; loading skips members without it and strips it
// from the rest.
constexpr std::string_view kNpy = ".npy";

bool ends_npy(std::string_view s) { return s.ends_with(kNpy); }

// Works in two passes. The first holds the interpreter lock, checks the items and plans one member
// per array; the second drops the lock and streams the planned members to the file. Python objects
// are therefore examined only in the first pass.
PyObject* savez_npz_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("savez_npz", {{"filename"}, {"arrays"}, {"names"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string filename = py::arg_str(a[0], "filename");
    if (!PyList_Check(a[1])) py::raise_not_instance(a[1], "list");
    if (!PyList_Check(a[2])) py::raise_not_instance(a[2], "list");
    // Snapshots: the items stay alive and in place while the archive is written.
    const py::Ref arrays = py::checked(PyList_GetSlice(a[1], 0, PY_SSIZE_T_MAX));
    const py::Ref names = py::checked(PyList_GetSlice(a[2], 0, PY_SSIZE_T_MAX));
    const Py_ssize_t n = PyList_GET_SIZE(arrays.get());
    if (n != PyList_GET_SIZE(names.get())) throw core::Error("arrays and names length mismatch");

    // Every refusal comes before the file is created or truncated.
    struct Member {
        // The NPY prefix is built once and kept, so the bytes written later are the ones whose
        // length was planned.
        qv::ArrayRef arr;
        std::string prefix;
    };
    std::vector<Member> members;
    members.reserve(std::size_t(n));
    zip::Writer writer;
    for (Py_ssize_t i = 0; i < n; ++i) {
        qv::ArrayRef arr = qv::ArrayRef::shared(PyList_GET_ITEM(arrays.get(), i));
        PyObject* name_obj = PyList_GET_ITEM(names.get(), i);
        if (!PyUnicode_Check(name_obj)) py::raise_not_instance(name_obj, "str");
        std::string name = py::to_str(name_obj);
        // "a" becomes "a.npy" while "a.npy" stays as it is, so a list holding both names is
        // refused by plan as a duplicate.
        if (!ends_npy(name)) name += kNpy;
        std::string prefix = npy_prefix(arr->data.dims);
        // The member's size is the prefix plus one double per element: a 2 by 3 array adds 48
        // bytes to its prefix.
        writer.plan(name, prefix.size() + arr->data.size() * sizeof(double));
        members.push_back({std::move(arr), std::move(prefix)});
    }

    // The arrays stay borrowed while other threads run.
    py::without_gil([&] {
        write_file(filename, [&](File& f) {
            f.reserve(0, writer.planned_size());
            for (const Member& m : members) {
                const core::Array& data = m.arr->data;
                // The ZIP local header carries the checksum ahead of the data, so the values are
                // walked twice: once here for the CRC and once below for the write. Both walks
                // must cover the same bytes in the same order.
                std::uint32_t crc = zip::crc32_of(0, m.prefix.data(), m.prefix.size());
                for_each_value_block(data, [&](const void* p, std::size_t k) { crc = zip::crc32_of(crc, p, k); });
                // No name or size is passed here, so members have to be added in the order they
                // were planned.
                writer.add(f, crc, [&](File& out) {
                    out.write_all(m.prefix.data(), m.prefix.size());
                    for_each_value_block(data, [&](const void* p, std::size_t k) { out.write_all(p, k); });
                });
            }
            // The central directory lists every member's CRC and offset, so it can only follow the
            // last member.
            writer.finish(f);
        });
    });
    Py_RETURN_NONE;
}

// Runs without the interpreter lock and therefore builds plain C++ values, leaving Python objects
// to load_npz_impl. The result follows the order of the reader's entries.
std::vector<std::pair<std::string, core::Array>> read_npz_entries(const std::string& filename) {
    File f = File::open_read(filename);
    zip::Reader reader(f);
    std::vector<std::pair<std::string, core::Array>> out;
    for (const zip::Entry& e : reader.entries()) {
        // This precedes the suffix test, so an encrypted or unsupported member fails the load even
        // if it is not an NPY file.
        const std::uint64_t at = reader.open(e);
        if (!ends_npy(e.name)) continue;
        std::optional<core::Array> arr;
        try {
            zip::Stream data(f, e, at, reader.length());
            struct Source {
                zip::Stream& s;
                std::size_t read(void* p, std::size_t n) { return s.read(p, n); }
                std::uint64_t bound() const { return s.bound(); }
                // Short data are reported after the checksum has had its say.
                [[noreturn]] void fail_short() {
                    // If the remaining bytes reveal a bad checksum, drain throws that error and
                    // the short-read error below is not reached.
                    s.drain();
                    throw IoError{kShortRead};
                }
            } src{data};
            arr = npy_member(src);
            // The parser may stop before the member ends; reading the rest brings the checksum to
            // its comparison.
            data.drain();
        } catch (const IoError& err) {
            io_error_to_value_error(err);
        }
        if (!arr) continue;
        // Repeated suffixes all go: "a.npy.npy" yields "a". Two members can thus end up with the
        // same name, and both stay in the list.
        std::string_view name = e.name;
        while (ends_npy(name)) name.remove_suffix(kNpy.size());
        out.emplace_back(std::string(name), std::move(*arr));
    }
    return out;
}

PyObject* load_npz_impl(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const py::Signature sig("load_npz", {{"filename"}});
    const py::Args a = sig.parse(args, nargs, kwnames);
    const std::string filename = py::arg_str(a[0], "filename");
    auto entries = py::without_gil([&] { return read_npz_entries(filename); });
    py::Ref list = py::checked(PyList_New(Py_ssize_t(entries.size())));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& [name, arr] = entries[i];
        // Names flagged as UTF-8 may still hold stray bytes.
        py::Ref key = py::checked(PyUnicode_DecodeUTF8(name.data(), Py_ssize_t(name.size()), "replace"));
        py::Ref value = qv::wrap(std::move(arr));
        // PyTuple_Pack takes its own references to key and value, while PyList_SET_ITEM takes over
        // the tuple's reference.
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), py::check(PyTuple_Pack(2, key.get(), value.get())));
    }
    return list.release();
}

py::Function reg_savez("savez_npz", py::fast<savez_npz_impl>,
                       "savez_npz(filename, arrays, names)\n--\n\n");
py::Function reg_load_npz("load_npz", py::fast<load_npz_impl>, "load_npz(filename)\n--\n\n");

}  // namespace

}  // namespace io
