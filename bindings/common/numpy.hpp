#pragma once

// Array-like arguments in, numpy arrays out.

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <pybind11/numpy.h>

#include "common/stored_values.hpp"
#include <pybind11/pybind11.h>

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
template <class Buffer, class Make>
py::array heldView(const std::shared_ptr<Buffer>& buffer, Make make) {
  if (py::handle live = liveView(buffer.get())) return py::reinterpret_borrow<py::array>(live);
  auto* held = new std::shared_ptr<Buffer>(buffer);
  py::capsule base(held, [](void* p) { delete static_cast<std::shared_ptr<Buffer>*>(p); });
  py::array view = make(base);
  // An array that does not keep the buffer (numpy owns what it made for no data) is not listed.
  if (view.base().is(base)) keepLiveView(buffer.get(), view);
  return view;
}

// Writable view of a three-vector's shared buffer (heldView).
py::array viewOf(const std::shared_ptr<Eigen::Vector3d>& storage);
py::array copyOf(const double* data, py::ssize_t count);
// Writable float64 view of a shared buffer that the array keeps alive (the owners replace such a
// buffer rather than resize it, so the view never dangles).
py::array sharedView(const std::shared_ptr<std::vector<double>>& values);
// Stored values (a joint's, a robot's, an effector's) as a script sees them: numpy.array of what
// it gave. One C-ordered row of float64 goes to the buffer (isFloatRow); anything else is kept as
// the array itself (keepArray), read as numbers only where a message needs them.
py::array numpyArray(py::handle values);
bool isFloatRow(const py::array& values);
void keepArray(StoredValues& stored, py::array values);
// The array itself: the same object until the values are replaced (a buffer's view is made on
// the first read).
py::object storedArray(StoredValues& stored);

inline py::array copyOf(const Eigen::Vector3d& v) { return copyOf(v.data(), 3); }
py::array copyOf(const Eigen::Matrix3d& m);

}  // namespace pelmora::bind
