#include "bindings/common/numpy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bindings/common/messages.hpp"

#include "bindings/common/cycles.hpp"
#include "bindings/common/messages.hpp"
#include "bindings/common/toolkit.hpp"
#include "common/errors.hpp"

namespace pelmora::bind {
namespace {

Py_ssize_t lengthOf(py::handle o) {
  const Py_ssize_t n = PyObject_Length(o.ptr());
  if (n < 0) throw py::error_already_set();
  return n;
}

void readElements(py::handle o, Py_ssize_t n, double* out) {
  if (PyList_CheckExact(o.ptr()) || PyTuple_CheckExact(o.ptr())) {
    PyObject** items = PySequence_Fast_ITEMS(o.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = toDouble(items[i]);
    return;
  }
  if (py::isinstance<py::array>(o)) {
    auto arr = py::reinterpret_borrow<py::array>(o);
    if (arr.ndim() == 1 && arr.dtype().is(py::dtype::of<double>())) {
      const auto* data = static_cast<const char*>(arr.data());
      const auto stride = arr.strides(0);
      for (Py_ssize_t i = 0; i < n; ++i) {
        out[i] = *reinterpret_cast<const double*>(data + i * stride);
      }
      return;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o.ptr(), i));
    if (!item) throw py::error_already_set();
    out[i] = toDouble(item);
  }
}

}  // namespace

py::handle numpyModule() {
  static OnceObject module;
  return module.get([] { return py::module_::import("numpy"); });
}

Eigen::Vector3d arrayLike3(py::handle o) {
  PELMORA_ASSERT(lengthOf(o) == 3);
  Eigen::Vector3d v;
  readElements(o, 3, v.data());
  return v;
}

std::vector<double> arrayLikeN(py::handle o, Py_ssize_t expected) {
  const Py_ssize_t n = lengthOf(o);
  if (expected >= 0) PELMORA_ASSERT(n == expected);
  std::vector<double> v(static_cast<std::size_t>(n));
  readElements(o, n, v.data());
  return v;
}

std::vector<double> messageValues(py::handle o, Py_ssize_t n) {
  PELMORA_PRECONDITION(lengthOf(o) == n);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = messageDouble(o[py::int_(i)]);
  return v;
}

Eigen::Vector3d messageValues3(py::handle o) {
  const auto v = messageValues(o, 3);
  return {v[0], v[1], v[2]};
}

Eigen::Matrix3d arrayLike33(py::handle o) {
  py::array arr;
  if (py::isinstance<py::array>(o)) {
    arr = py::reinterpret_borrow<py::array>(o);
  } else {
    arr = numpyModule().attr("asarray")(o);
  }
  PELMORA_ASSERT(arr.ndim() == 2 && arr.shape(0) == 3 && arr.shape(1) == 3);
  // numpy's own error for values that are not numbers.
  auto d = py::array_t<double>(numpyModule().attr("asarray")(arr, "float64"));
  auto r = d.unchecked<2>();
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  }
  return m;
}

namespace {

// Buffer -> the array made for it (a reference of the table's own). An entry keeps its buffer
// alive, so no other buffer takes its address while it is listed. Never destroyed: the arrays
// outlive the extension's statics at exit.
struct LiveViews {
  std::unordered_map<const void*, PyObject*> views;
  std::size_t sweep_at = 64;
};

LiveViews& liveViews() {
  static auto* table = new LiveViews();
  return *table;
}

// Drops the arrays only the table holds. They are released after the table is consistent again,
// since freeing one may run a script's weakref callback, which may hand out arrays.
void sweep(LiveViews& table) {
  std::vector<PyObject*> dropped;
  for (auto at = table.views.begin(); at != table.views.end();) {
    if (Py_REFCNT(at->second) == 1) {
      dropped.push_back(at->second);
      at = table.views.erase(at);
    } else {
      ++at;
    }
  }
  table.sweep_at = std::max<std::size_t>(64, 2 * table.views.size());
  for (PyObject* view : dropped) Py_DECREF(view);
}

}  // namespace

py::handle liveView(const void* buffer) {
  const auto& views = liveViews().views;
  const auto found = views.find(buffer);
  return found == views.end() ? py::handle() : py::handle(found->second);
}

void keepLiveView(const void* buffer, py::handle view) {
  auto& table = liveViews();
  table.views.emplace(buffer, view.inc_ref().ptr());
  if (table.views.size() >= table.sweep_at) sweep(table);
}

py::array viewOf(double* data, py::ssize_t count, py::handle base) {
  return py::array_t<double>({count}, {static_cast<py::ssize_t>(sizeof(double))}, data, base);
}

py::array viewOf(const std::shared_ptr<Eigen::Vector3d>& storage) {
  return heldView(storage, [&](py::handle base) { return viewOf(storage->data(), 3, base); });
}

py::array copyOf(const double* data, py::ssize_t count) {
  py::array_t<double> out(count);
  std::copy(data, data + count, out.mutable_data());
  return std::move(out);
}

py::array copyOf(const Eigen::Matrix3d& m) {
  py::array_t<double> out({3, 3});
  auto w = out.mutable_unchecked<2>();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) w(i, j) = m(i, j);
  }
  return std::move(out);
}

namespace {

// The kept element type of a native one-dimensional array's numbers, if any; float64 is none.
std::optional<ElementType> keptType(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const auto size = dtype.itemsize();
  if (kind == 'b') return ElementType::Bool;
  if (kind == 'i' || kind == 'u') {
    const bool u = kind == 'u';
    if (size == 1) return u ? ElementType::UInt8 : ElementType::Int8;
    if (size == 2) return u ? ElementType::UInt16 : ElementType::Int16;
    if (size == 4) return u ? ElementType::UInt32 : ElementType::Int32;
    if (size == 8) return u ? ElementType::UInt64 : ElementType::Int64;
  }
  if (kind == 'f' && size == 2) return ElementType::Float16;
  if (kind == 'f' && size == 4) return ElementType::Float32;
  if (kind == 'f' && size == static_cast<py::ssize_t>(sizeof(long double)) && size != 8) {
    return ElementType::LongDouble;
  }
  return std::nullopt;
}

bool nativeFloat64(const py::array& array) {
  return array.dtype().is(py::dtype::of<double>()) &&
         array.dtype().attr("isnative").cast<bool>();
}

}  // namespace

GivenValues givenValues(py::handle o, Py_ssize_t n) {
  GivenValues out;
  PELMORA_ASSERT(n <= static_cast<Py_ssize_t>(out.float64.size()));
  PyObject* p = o.ptr();
  if ((PyList_CheckExact(p) || PyTuple_CheckExact(p)) && PySequence_Fast_GET_SIZE(p) == n) {
    // numpy's inference for Python floats and ints: float64 once any is a float, else int64
    // while every int fits.
    PyObject** items = PySequence_Fast_ITEMS(p);
    bool numbers = true, floats = false;
    std::int64_t ints[std::tuple_size<decltype(out.float64)>::value];
    // One pass: the doubles are read as the kinds are found (an int64 converts as numpy casts it).
    for (Py_ssize_t i = 0; numbers && i < n; ++i) {
      if (PyFloat_CheckExact(items[i])) {
        floats = true;
        out.float64[i] = PyFloat_AS_DOUBLE(items[i]);
      } else if (PyLong_CheckExact(items[i])) {
        int overflow = 0;
        ints[i] = PyLong_AsLongLongAndOverflow(items[i], &overflow);
        numbers = overflow == 0;
        out.float64[i] = static_cast<double>(ints[i]);
      } else {
        numbers = false;
      }
    }
    if (numbers && floats) {
      out.is_float64 = true;
      return out;
    }
    if (numbers) {
      const auto size = static_cast<std::size_t>(n) * sizeof(std::int64_t);
      out.elements = KeptElements{ElementType::Int64, std::vector<unsigned char>(size)};
      if (size != 0) std::memcpy(out.elements->bytes.data(), ints, size);
      return out;
    }
  } else if (py::isinstance<py::array>(o)) {
    auto given = py::reinterpret_borrow<py::array>(o);
    if (given.ndim() == 1 && given.shape(0) == n && nativeFloat64(given)) {
      readElements(o, n, out.float64.data());
      out.is_float64 = true;
      return out;
    }
  }
  py::array array = numpyModule().attr("array")(o);
  if (array.ndim() == 1 && array.shape(0) == n && array.dtype().attr("isnative").cast<bool>()) {
    if (nativeFloat64(array)) {
      readElements(array, n, out.float64.data());
      out.is_float64 = true;
      return out;
    }
    if (const auto type = keptType(array.dtype())) {
      // numpy.array gives a new C-ordered array: its bytes are the elements in order.
      const auto* data = static_cast<const unsigned char*>(array.data());
      out.elements = KeptElements{*type, std::vector<unsigned char>(data, data + array.nbytes())};
      return out;
    }
  }
  out.array = std::move(array);
  return out;
}

py::dtype dtypeOf(ElementType type) {
  switch (type) {
    case ElementType::Bool: return py::dtype::of<bool>();
    case ElementType::Int8: return py::dtype::of<std::int8_t>();
    case ElementType::Int16: return py::dtype::of<std::int16_t>();
    case ElementType::Int32: return py::dtype::of<std::int32_t>();
    case ElementType::Int64: return py::dtype::of<std::int64_t>();
    case ElementType::UInt8: return py::dtype::of<std::uint8_t>();
    case ElementType::UInt16: return py::dtype::of<std::uint16_t>();
    case ElementType::UInt32: return py::dtype::of<std::uint32_t>();
    case ElementType::UInt64: return py::dtype::of<std::uint64_t>();
    case ElementType::Float16: return py::dtype("float16");
    case ElementType::Float32: return py::dtype::of<float>();
    case ElementType::LongDouble: return py::dtype::of<long double>();
  }
  return py::dtype::of<double>();
}

}  // namespace pelmora::bind

namespace pelmora::bind {
namespace {

// The array a script sees of stored values, held for them: the one holder of a script's array
// for every stored-value holder of the core.
class KeptArray : public ScriptArray, public HoldsPython {
 public:
  explicit KeptArray(py::object array) : array_(std::move(array)) {}
  const py::object& array() const { return array_.get(); }
  std::vector<double> numbers() const override {
    GilForRead gil;
    // Held for the read, which may run an element's own conversion.
    const py::object array = array_.get();
    // A row of float64 (a pose's array a copy shares) is read as it stands.
    if (py::detail::npy_api::get().PyArray_Check_(array.ptr())) {
      const auto* proxy = py::detail::array_proxy(array.ptr());
      const auto* descr = py::detail::array_descriptor_proxy(proxy->descr);
      if (proxy->nd == 1 && descr->type_num == py::detail::npy_api::NPY_DOUBLE_ &&
          descr->byteorder != '>') {
        const py::ssize_t count = proxy->dimensions[0];
        std::vector<double> out(static_cast<std::size_t>(count));
        for (py::ssize_t i = 0; i < count; ++i) {
          std::memcpy(&out[static_cast<std::size_t>(i)], proxy->data + i * proxy->strides[0],
                      sizeof(double));
        }
        return out;
      }
    }
    return vectorxValues(array);
  }
  // numpy leaves arrays out of the cycle collection, so an object array's elements are reported
  // as held here, while nothing else holds the array (no view, no script's name for it).
  void pythonRefs(CoreWalk& walk) const override {
    // Any other object a script assigned is reported as held.
    if (!py::detail::npy_api::get().PyArray_Check_(array_->ptr())) {
      return walk.python(array_.slot());
    }
    const auto* array = py::detail::array_proxy(array_->ptr());
    if (Py_REFCNT(array_->ptr()) != 1 || !array->data ||
        py::detail::array_descriptor_proxy(array->descr)->type_num != py::detail::npy_api::NPY_OBJECT_ ||
        (array->flags & (py::detail::npy_api::NPY_ARRAY_OWNDATA_ |
                         py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_)) !=
            (py::detail::npy_api::NPY_ARRAY_OWNDATA_ | py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_)) {
      return;
    }
    py::ssize_t count = 1;
    for (int i = 0; i < array->nd; ++i) count *= array->dimensions[i];
    auto* const* slots = reinterpret_cast<PyObject* const*>(array->data);
    for (py::ssize_t i = 0; i < count; ++i) walk.python(slots[i]);
  }

 private:
  KeptPython<> array_;
};

}  // namespace

std::shared_ptr<const ScriptArray> keptArray(py::object array) {
  return std::make_shared<const KeptArray>(std::move(array));
}

const py::object& keptArrayObject(const ScriptArray& kept) {
  return static_cast<const KeptArray&>(kept).array();
}

py::array numpyArray(py::handle values) { return numpyModule().attr("array")(values); }

bool isFloatRow(const py::array& values) {
  return values.ndim() == 1 && values.dtype().is(py::dtype::of<double>()) &&
         (values.flags() & py::array::c_style);
}

void keepArray(StoredPositions& stored, py::array values) {
  stored.keepValues(std::make_shared<const KeptArray>(std::move(values)));
}

void keepObject(StoredPositions& stored, py::object value) {
  stored.keepValues(std::make_shared<const KeptArray>(std::move(value)));
}

py::object storedArray(StoredPositions& stored) {
  if (const auto* kept = static_cast<const KeptArray*>(stored.array())) return kept->array();
  const auto& values = stored.values();
  py::object view = valuesView(*values, holding(values));
  stored.keepView(std::make_unique<KeptArray>(view));
  return view;
}

}  // namespace pelmora::bind
