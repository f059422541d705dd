#pragma once

// Array-like arguments in, numpy arrays out.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>
#include <pybind11/numpy.h>

#include <pybind11/pybind11.h>

#include "common/errors.hpp"
#include "common/stored_values.hpp"

namespace pelmora::bind {

namespace py = pybind11;

// The numpy module, imported once per extension and kept for the life of the process.
py::handle numpyModule();

// len(o) must be 3 (bare AssertionError otherwise; TypeError when o has no length); each element
// converted as float().
Eigen::Vector3d arrayLike3(py::handle o);
// len(o) must be n (bare AssertionError); elements as the message runtime takes numbers.
Eigen::Vector3d messageValues3(py::handle o);
std::vector<double> messageValues(py::handle o, Py_ssize_t n);
// Any length, elements as float(); same length rules as arrayLike3 when expected >= 0.
std::vector<double> arrayLikeN(py::handle o, Py_ssize_t expected = -1);
// numpy.shape(o) must be (3, 3).
Eigen::Matrix3d arrayLike33(py::handle o);

// Writable float64 view of count doubles owned by base (kept alive by the array).
py::array viewOf(double* data, py::ssize_t count, py::handle base);

// The array handed out for a shared buffer, as an owner hands out its stored array itself: the
// same array at every call, made once by make(base) over the buffer, base keeping the buffer alive
// (so the array stays valid, and keeps its values, when the owner moves on to another buffer;
// owners replace such a buffer rather than resize it). One hash lookup per call. The table holds
// the arrays it made; one that only the table holds is dropped by an occasional sweep, which no
// script can tell from keeping it (the table holds at most twice what scripts hold, plus 64).
py::handle liveView(const void* buffer);
void keepLiveView(const void* buffer, py::handle view);
// A base for arrays over a shared buffer: it keeps the buffer alive.
template <class Buffer>
py::capsule holding(const std::shared_ptr<Buffer>& buffer) {
  auto* held = new std::shared_ptr<Buffer>(buffer);
  return py::capsule(held, [](void* p) { delete static_cast<std::shared_ptr<Buffer>*>(p); });
}
template <class Buffer, class Make>
py::array heldView(const std::shared_ptr<Buffer>& buffer, Make make) {
  if (py::handle live = liveView(buffer.get())) return py::reinterpret_borrow<py::array>(live);
  py::capsule base = holding(buffer);
  py::array view = make(base);
  // An array that does not keep the buffer (numpy owns what it made for no data) is not listed.
  if (view.base().is(base)) keepLiveView(buffer.get(), view);
  return view;
}

// Writable view of a three-vector's shared buffer (heldView).
py::array viewOf(const std::shared_ptr<Eigen::Vector3d>& storage);
py::array copyOf(const double* data, py::ssize_t count);
// Stored values (a joint's, a robot's, an effector's) as a script sees them: numpy.array of what
// it gave. One C-ordered row of float64 goes to the buffer (isFloatRow); anything else is kept as
// the array itself (keepArray), read as numbers only where a message needs them.
py::array numpyArray(py::handle values);
bool isFloatRow(const py::array& values);
void keepArray(StoredPositions& stored, py::array values);
// Any object a script assigned as the stored values: handed out as it is, read as numbers where
// the values are used.
void keepObject(StoredPositions& stored, py::object value);

// A robot's or effector's own setPositions: numpy's array of the values is stored, then the
// chain's own setPositions gets the values as given. One row of floats takes the C++ path (the same values).
template <class T>
void storeAndDrive(T& self, py::handle positions) {
  py::array values = numpyArray(positions);
  if (isFloatRow(values)) {
    return self.T::applyPositions(static_cast<const double*>(values.data()),
                                  static_cast<std::size_t>(values.shape(0)));
  }
  keepArray(self.storedPositions(), std::move(values));
  py::cast(self.chain()).attr("setPositions")(py::arg("positions") = positions);
}

// The array itself: the same object until the values are replaced (a buffer's view is made on
// the first read).
py::object storedArray(StoredPositions& stored);

inline py::array copyOf(const Eigen::Vector3d& v) { return copyOf(v.data(), 3); }
py::array copyOf(const Eigen::Matrix3d& m);

// A row of numbers the core keeps as given, of a type other than float64 (bool, integers,
// float16, float32, longdouble), packed.
struct KeptElements {
  ElementType type;
  std::vector<unsigned char> bytes;
  std::size_t count() const { return bytes.size() / elementSize(type); }
};
py::dtype dtypeOf(ElementType type);

// numpy.array(o), as a holder of n values keeps it: one row of n float64 (float64), one row of n
// of a kept element type (elements), or, for anything else numpy makes of o (text, objects,
// complex, more dimensions, another byte order), that array itself (array). A list or tuple of
// Python floats and ints, and a row of native float64, are classified without numpy.
struct GivenValues {
  std::array<double, 6> float64{};
  bool is_float64 = false;
  std::optional<KeptElements> elements;
  py::object array;
};
GivenValues givenValues(py::handle o, Py_ssize_t n);

// The one holder of a script's array of values (see ScriptArray), and the array it holds.
std::shared_ptr<const ScriptArray> keptArray(py::object array);
const py::object& keptArrayObject(const ScriptArray& kept);

template <int N>
std::shared_ptr<StoredValues<N>> fixedValues(GivenValues given) {
  if (given.elements) {
    PELMORA_ASSERT(given.elements->count() == N);
    return std::make_shared<StoredValues<N>>(given.elements->type, given.elements->bytes.data());
  }
  if (given.array) return std::make_shared<StoredValues<N>>(keptArray(std::move(given.array)));
  return std::make_shared<StoredValues<N>>(
      Eigen::Map<const Eigen::Matrix<double, N, 1>>(given.float64.data()));
}

// A writable view of stored values that are not a script's array, of their element type, over
// the stored elements, which base keeps alive.
template <int N>
py::array valuesView(StoredValues<N>& values, py::handle base) {
  const auto count = static_cast<py::ssize_t>(values.size());
  if (!values.typed()) return viewOf(values.float64(), count, base);
  const auto size = static_cast<py::ssize_t>(elementSize(values.type()));
  return py::array(dtypeOf(values.type()), {count}, {size}, values.elements(), base);
}

// What a setter stores of an array-like of N values (bare AssertionError for another length):
// numpy's array of it (see GivenValues). A new buffer.
template <int N>
std::shared_ptr<StoredValues<N>> storedValues(py::handle o) {
  PELMORA_PRECONDITION(py::len(o) == static_cast<std::size_t>(N));
  return fixedValues<N>(givenValues(o, N));
}

// The stored values themselves: a writable view, of their element type, that keeps the buffer
// alive (an owner moves on to a new buffer rather than change this one's type), the same array
// while one lives (heldView); or the script's array itself.
template <int N>
py::array storedView(const std::shared_ptr<StoredValues<N>>& storage) {
  if (const ScriptArray* kept = storage->array()) {
    return py::reinterpret_borrow<py::array>(keptArrayObject(*kept));
  }
  return heldView(storage, [&](py::handle base) { return valuesView(*storage, base); });
}

}  // namespace pelmora::bind
