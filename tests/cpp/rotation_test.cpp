/*
 * Checks the conversions between axis and angle, rotation vectors, Euler angles and matrices, then
 * poses composed from them, and last the stored values that poses and joint vectors read. Results
 * that went through trigonometry are mostly compared with a tolerance, fixed special cases
 * exactly. The last tests use small ScriptArray classes as the arrays of a script. Storing such an
 * array does not read it: numbers() runs when a value is used, so that is where its errors appear.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "geometry/pose.hpp"
#include "geometry/rotation.hpp"

namespace pelmora {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(Rotation, MatrixRoundTripOverAxesAndAngles) {
  // The last two axes are not of unit length, so the conversion has to normalize them to give a
  // rotation.
  const Eigen::Vector3d axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}, {-0.3, 0.2, -0.9}};
  // The hard places are angles near zero, where the matrix is almost the identity, and near a half
  // turn, where its antisymmetric part almost vanishes. The angle -2.0 comes back as 2.0 about the
  // opposite axis.
  const double angles[] = {1e-9, 1e-6, 0.3, 1.5, kPi - 1e-6, -2.0};
  for (const auto& axis : axes) {
    for (double angle : angles) {
      const Eigen::Matrix3d r = axisAngleToMatrix(axis, angle);
      const Eigen::Vector3d v = matrixToRotationVector(r);
      // Matrices are compared, not vectors, because flipping both axis and angle describes the
      // same rotation.
      EXPECT_TRUE(rotationVectorToMatrix(v).isApprox(r, 1e-12)) << axis.transpose() << " " << angle;
      EXPECT_LE(v.norm(), kPi + 1e-12);
    }
  }
}

TEST(Rotation, SmallAnglesTakeZAxis) {
  const auto [angle, axis] = anglesToAngleAndAxis(Eigen::Vector3d(0, 0.5, 0));
  EXPECT_DOUBLE_EQ(angle, 0.5);
  EXPECT_EQ(axis, Eigen::Vector3d(0, 1, 0));
  // A zero vector has no direction, so a fixed axis is returned instead of dividing by a zero
  // length.
  const auto [zero_angle, zero_axis] = anglesToAngleAndAxis(Eigen::Vector3d::Zero());
  EXPECT_EQ(zero_angle, 0.0);
  EXPECT_EQ(zero_axis, Eigen::Vector3d::UnitZ());
}

TEST(Rotation, MatrixWithoutUnitEigenvalueIsRefused) {
  // All eigenvalues are 2, so no direction is left unchanged and there is no axis to find.
  Eigen::Matrix3d m = Eigen::Matrix3d::Identity() * 2.0;
  EXPECT_THROW(matrixToRotationVector(m), ValueError);
  // Comparisons with nan are false, so a test for "too far from 1" alone would let this matrix
  // through.
  m.setConstant(std::nan(""));
  EXPECT_THROW(matrixToRotationVector(m), ValueError);
}

TEST(Rotation, ScaledMatrixWithUnitEigenvalueIsAccepted) {
  // Not a rotation, but one eigenvalue is 1: accepted, as transforms3d does.
  const Eigen::Matrix3d m = Eigen::Vector3d(1, 2, 3).asDiagonal();
  EXPECT_NO_THROW(matrixToRotationVector(m));
}

TEST(Rotation, EulerCodes) {
  const Eigen::Vector3d v = eulerToRotationVector({0, 0, 0.5}, "xyz");
  EXPECT_TRUE(v.isApprox(Eigen::Vector3d(0, 0, 0.5)));
  // Capital letters are accepted as well.
  EXPECT_EQ(eulerToRotationVector({0, 0, 0}, "XYZ"), Eigen::Vector3d::Zero());
  const Eigen::Vector3d u(0.1, -0.7, 1.2);
  // Default order: Rz(u2) Ry(u1) Rx(u0).
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(u[2], Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(u[1], Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(u[0], Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  EXPECT_TRUE(rotationVectorToMatrix(eulerToRotationVector(u, "xyz")).isApprox(expected, 1e-12));
  // Four-letter codes in the style of transforms3d are refused, even when their last three letters
  // would be valid alone.
  EXPECT_THROW(eulerToRotationVector(u, "sxyz"), KeyError);
  EXPECT_THROW(eulerToRotationVector(u, "rzyx"), KeyError);
}

TEST(Pose, ComposeAndInverse) {
  const Pose a({1, 0, 0}, {0, 0, kPi / 2});
  const Pose b({1, 0, 0}, {0, 0, 0});
  const Pose ab = a.compose(b);
  // The quarter turn of a carries b's position (1, 0, 0) to (0, 1, 0), and adding a's own position
  // gives (1, 1, 0). In the other order b does not turn anything, so the positions add up to (2,
  // 0, 0).
  EXPECT_TRUE(ab.position().isApprox(Eigen::Vector3d(1, 1, 0)));
  EXPECT_TRUE(ab.orientation().isApprox(Eigen::Vector3d(0, 0, kPi / 2)));
  EXPECT_TRUE(b.compose(a).position().isApprox(Eigen::Vector3d(2, 0, 0)));

  const Pose c({0.3, -2, 5}, {0.4, 0.1, -1.1});
  // The inverse is checked on both sides, since composing is not commutative.
  for (const Pose& id : {c.compose(c.inverse()), c.inverse().compose(c)}) {
    EXPECT_LT(id.position().norm(), 1e-12);
    EXPECT_LT(id.orientation().norm(), 1e-12);
  }
  // The rotation acts first and the translation after it.
  EXPECT_TRUE(c.isometry().matrix().isApprox(
      (Eigen::Translation3d(c.position()) * Eigen::AngleAxisd(c.rotation())).matrix()));
}

}  // namespace
}  // namespace pelmora

namespace pelmora {
namespace {

TEST(StoredValues, HalfPrecisionElementsReadAsNumpyHoldsThem) {
  // numpy's float16 bits of 0.5, -2, 65504 (largest), 2**-24 (smallest subnormal), -inf, nan.
  const std::uint16_t bits[] = {0x3800, 0xc000, 0x7bff, 0x0001, 0xfc00, 0x7e00};
  const StoredValues<6> values(ElementType::Float16, bits);
  const auto read = values.read();
  // Every finite half is exact as a double, so equality is enough; nan needs its own check because
  // it is unequal even to itself.
  EXPECT_EQ(read[0], 0.5);
  EXPECT_EQ(read[1], -2.0);
  EXPECT_EQ(read[2], 65504.0);
  EXPECT_EQ(read[3], std::ldexp(1.0, -24));
  EXPECT_TRUE(std::isinf(read[4]) && read[4] < 0);
  EXPECT_TRUE(std::isnan(read[5]));
}

// A script's array whose read fails the way a value that is no number does.
class FailingArray : public ScriptArray {
 public:
  std::vector<double> numbers() const override { throw TypeError("no number"); }
};

class Row : public ScriptArray {
 public:
  explicit Row(std::vector<double> values) : values_(std::move(values)) {}
  std::vector<double> numbers() const override { return values_; }

 private:
  std::vector<double> values_;
};

TEST(StoredValues, AScriptArrayIsReadWhereItIsUsed) {
  Pose pose;
  // This must not throw, although every read of the array does.
  pose.setPosition(std::make_shared<Pose::Values>(std::make_shared<FailingArray>()));
  EXPECT_THROW(pose.position(), TypeError);
  // Composing reads the position of both operands, so the error appears on whichever side the pose
  // stands.
  EXPECT_THROW(pose.compose(Pose()), TypeError);
  EXPECT_THROW(Pose().compose(pose), TypeError);
  // The orientation is held apart from the position and stays readable.
  EXPECT_EQ(pose.orientation(), Eigen::Vector3d::Zero());
  // An array reshaped in place to another count of numbers is refused, never read past its end.
  pose.setPosition(std::make_shared<Pose::Values>(std::make_shared<Row>(std::vector<double>{1, 2})));
  EXPECT_THROW(pose.position(), TypeError);
  pose.setPosition(
      std::make_shared<Pose::Values>(std::make_shared<Row>(std::vector<double>{1, 2, 3})));
  EXPECT_EQ(pose.compose(Pose()).position(), Eigen::Vector3d(1, 2, 3));
}

// A joint vector's values are written in place only while nothing else holds them: an array a
// script took earlier keeps the values of its time.
TEST(StoredPositions, ValuesHeldElsewhereAreReplacedNotOverwritten) {
  StoredPositions stored(2);
  const double first[] = {1, 2};
  const double second[] = {3, 4, 5};
  // A raw pointer is taken on purpose: a shared one would count as another holder and force a
  // replacement.
  const auto* in_place = stored.values().get();
  stored.store(first, 2);
  EXPECT_EQ(stored.values().get(), in_place);
  // From here a second holder exists, so the next store must leave this object alone and make a
  // new one.
  const std::shared_ptr<StoredPositions::Values> taken = stored.values();
  // The count grows from two to three as well; the stored vector takes its length from each store.
  stored.store(second, 3);
  EXPECT_NE(stored.values(), taken);
  EXPECT_EQ(taken->read(), Eigen::Vector2d(1, 2));
  EXPECT_EQ(stored.numbers(), (std::vector<double>{3, 4, 5}));

  // The script's array now stands in for the vector's own values, and numbers() reads through it.
  stored.keepValues(std::make_shared<Row>(std::vector<double>{7}));
  EXPECT_TRUE(stored.inArray());
  EXPECT_EQ(stored.numbers(), std::vector<double>{7});
  // Storing plain numbers lets go of the script's array and returns to values of its own.
  stored.store(first, 2);
  EXPECT_FALSE(stored.inArray());
  EXPECT_EQ(stored.numbers(), (std::vector<double>{1, 2}));
  // As with a pose, keeping the array succeeds and only reading it fails.
  stored.keepValues(std::make_shared<FailingArray>());
  EXPECT_THROW(stored.numbers(), TypeError);
}

}  // namespace
}  // namespace pelmora
