/*
 * Converts between rotation vectors, matrices and Euler angles. Rotation vectors are split into
 * angle and axis before the closed form builds a matrix. The way back tests the matrix first:
 * proper rotations go through a quaternion, anything else through an eigenvector search that may
 * throw. Euler angles become a quaternion directly, without a matrix. The only shared state is the
 * small-angle tolerance.
 */
#include "geometry/rotation.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Eigenvalues>

#include "common/errors.hpp"

namespace pelmora {
namespace {

// One value for the whole process: changing it affects every later split of a rotation vector,
// including those behind Pose::rotation().
double g_small_angle_tol = 1e-12;

// First axis, parity, repetition of the twelve static-frame codes.
struct EulerCode {
  const char* name;
  int first;
  int parity;
  int repetition;
};
constexpr EulerCode kEulerCodes[] = {
    {"sxyz", 0, 0, 0}, {"sxyx", 0, 0, 1}, {"sxzy", 0, 1, 0}, {"sxzx", 0, 1, 1},
    {"syzx", 1, 0, 0}, {"syzy", 1, 0, 1}, {"syxz", 1, 1, 0}, {"syxy", 1, 1, 1},
    {"szxy", 2, 0, 0}, {"szxz", 2, 0, 1}, {"szyx", 2, 1, 0}, {"szyz", 2, 1, 1},
};
// The fourth entry repeats the first, so that index 3 wraps around: "zyx" (first 2, parity 1)
// gives i = 3, j = 2, k = 1.
constexpr int kNextAxis[] = {1, 2, 0, 1};

// Axis from the eigenvector of mat^T for an eigenvalue within unit_thresh of 1, then the signed
// angle from the trace and one off-diagonal element: the general route for matrices that are not
// orthonormal (transforms3d accepts any matrix with a unit eigenvalue).
Eigen::Vector3d generalMatrixToRotationVector(const Eigen::Matrix3d& m, double unit_thresh) {
  Eigen::EigenSolver<Eigen::Matrix3d> solver(m.transpose(), true);
  if (solver.info() != Eigen::Success) {
    throw ValueError("no unit eigenvector corresponding to eigenvalue 1");
  }
  const auto& values = solver.eigenvalues();
  int best = -1;
  for (int i = 0; i < 3; ++i) {
    if (std::abs(values[i] - 1.0) < unit_thresh) {
      // Among eigenvalues close enough to 1, the one with the smallest imaginary part wins, since
      // only the real part of its eigenvector is kept.
      if (best < 0 || std::abs(values[i].imag()) <= std::abs(values[best].imag())) best = i;
    }
  }
  if (best < 0) throw ValueError("no unit eigenvector corresponding to eigenvalue 1");
  Eigen::Vector3d d = solver.eigenvectors().col(best).real();
  const double n = d.norm();
  if (n > 0) d /= n;
  const double cosa = (m.trace() - 1.0) / 2.0;
  double sina;
  // Each branch solves one off-diagonal element of the Rodrigues matrix for the sine, dividing by
  // an axis component that is not close to zero.
  if (std::abs(d[2]) > 1e-8) {
    sina = (m(1, 0) + (cosa - 1.0) * d[0] * d[1]) / d[2];
  } else if (std::abs(d[1]) > 1e-8) {
    sina = (m(0, 2) + (cosa - 1.0) * d[0] * d[2]) / d[1];
  } else {
    sina = (m(2, 1) + (cosa - 1.0) * d[1] * d[2]) / d[0];
  }
  return d * std::atan2(sina, cosa);
}

}  // namespace

double smallAngleTolerance() { return g_small_angle_tol; }
void setSmallAngleTolerance(double tolerance) { g_small_angle_tol = tolerance; }

std::pair<double, Eigen::Vector3d> anglesToAngleAndAxis(const Eigen::Vector3d& angles) {
  const double angle = angles.norm();
  if (angle > g_small_angle_tol) return {angle, angles / angle};
  return {angle, Eigen::Vector3d::UnitZ()};
}

Eigen::Matrix3d axisAngleToMatrix(const Eigen::Vector3d& axis, double angle) {
  return unitAxisAngleToMatrix(axis / axis.norm(), angle);
}

Eigen::Matrix3d rotationVectorToMatrix(const Eigen::Vector3d& rotation_vector) {
  const auto [angle, axis] = anglesToAngleAndAxis(rotation_vector);
  return axisAngleToMatrix(axis, angle);
}

Eigen::Vector3d matrixToRotationVector(const Eigen::Matrix3d& m, double unit_thresh) {
  if (!m.allFinite()) throw ValueError("no unit eigenvector corresponding to eigenvalue 1");
  // Proper rotations (the only matrices the system produces) take the closed form through a
  // quaternion, which is exact near 0 and near pi where the eigen route loses digits.
  const double orth_err = (m.transpose() * m - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
  // The determinant keeps reflections out: diag(1, 1, -1) passes the orthonormality test but is no
  // rotation. unit_thresh plays no part on this route.
  if (orth_err < 1e-9 && m.determinant() > 0) {
    const Eigen::Quaterniond q(m);
    const Eigen::Vector3d v = q.vec();
    const double vn = v.norm();
    if (vn == 0.0) return Eigen::Vector3d::Zero();
    double w = q.w();
    // q and -q are the same rotation, so |w| with v flipped to match keeps the angle within [0,
    // pi]: w = -0.5 gives 120 degrees about -v, not 240 about v.
    double angle = 2.0 * std::atan2(vn, std::abs(w));
    return (w < 0 ? -v : v) * (angle / vn);
  }
  return generalMatrixToRotationVector(m, unit_thresh);
}

Eigen::Vector3d eulerToRotationVector(const Eigen::Vector3d& angles, const std::string& axes) {
  std::string code = "s";
  // The cast matters: std::tolower is undefined for negative char values.
  for (char ch : axes) code += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const EulerCode* found = nullptr;
  for (const auto& c : kEulerCodes) {
    if (code == c.name) found = &c;
  }
  if (!found) throw KeyError(code);

  const int i = found->first + 1;
  const int j = kNextAxis[i + found->parity - 1] + 1;
  const int k = kNextAxis[i - found->parity] + 1;
  double ai = angles[0], aj = angles[1], ak = angles[2];
  // Odd axis orders share the formulas of the even ones: the middle angle is negated here and the
  // j component again after them.
  if (found->parity) aj = -aj;
  ai /= 2.0;
  aj /= 2.0;
  ak /= 2.0;
  const double ci = std::cos(ai), si = std::sin(ai);
  const double cj = std::cos(aj), sj = std::sin(aj);
  const double ck = std::cos(ak), sk = std::sin(ak);
  const double cc = ci * ck, cs = ci * sk, sc = si * ck, ss = si * sk;
  double q[4];
  if (found->repetition) {
    q[0] = cj * (cc - ss);
    q[i] = cj * (cs + sc);
    q[j] = sj * (cc + ss);
    q[k] = sj * (cs - sc);
  } else {
    q[0] = cj * cc + sj * ss;
    q[i] = cj * sc - sj * cs;
    q[j] = cj * ss + sj * cc;
    q[k] = cj * cs - sj * sc;
  }
  if (found->parity) q[j] *= -1.0;

  // Quaternion to axis and angle, as transforms3d: angle 2*acos(w) in [0, 2*pi].
  const double nq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Infinite or NaN angles end here as a vector of NaNs, not as an exception.
  if (!std::isfinite(nq)) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Eigen::Vector3d::Constant(nan);
  }
  constexpr double eps = std::numeric_limits<double>::epsilon();
  if (nq < eps * eps) return Eigen::Vector3d::Zero();
  if (nq != 1.0) {
    const double s = std::sqrt(nq);
    for (double& v : q) v /= s;
  }
  const double len2 = q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  const double identity_thresh = eps * 3;
  if (len2 < identity_thresh * identity_thresh) return Eigen::Vector3d::Zero();
  // The clamp keeps rounding from pushing acos out of its domain. The sign of w is kept, so angles
  // above pi survive: "xyz" with (3*pi/2, 0, 0) has w = -0.707 and comes back as (3*pi/2, 0, 0),
  // where matrixToRotationVector would give (-pi/2, 0, 0).
  const double theta = 2.0 * std::acos(std::max(std::min(q[0], 1.0), -1.0));
  return Eigen::Vector3d(q[1], q[2], q[3]) * (theta / std::sqrt(len2));
}

}  // namespace pelmora
