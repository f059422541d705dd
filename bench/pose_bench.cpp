/*
 * Times the basic pose operations one by one on two fixed poses, to show what a single
 * composition, inversion or conversion costs.
 */
#include <benchmark/benchmark.h>

#include "geometry/pose.hpp"
#include "geometry/rotation.hpp"

namespace {

using pelmora::Pose;

// Both poses turn about all three axes, so no operation gets an identity or single-axis rotation.
const Pose kA({0.1, 0.2, 0.3}, {0.3, -0.2, 0.9});
const Pose kB({-0.4, 0.0, 1.1}, {-1.2, 0.4, 0.1});

void BM_PoseCompose(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kA.compose(kB));
}
BENCHMARK(BM_PoseCompose);

void BM_PoseInverse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kA.inverse());
}
BENCHMARK(BM_PoseInverse);

void BM_RotationVectorToMatrix(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pelmora::rotationVectorToMatrix(kA.orientation()));
}
BENCHMARK(BM_RotationVectorToMatrix);

void BM_MatrixToRotationVector(benchmark::State& state) {
  // Taken before the loop, so the conversion to a matrix is not counted.
  const Eigen::Matrix3d m = kA.rotation();
  for (auto _ : state) benchmark::DoNotOptimize(pelmora::matrixToRotationVector(m));
}
BENCHMARK(BM_MatrixToRotationVector);

void BM_IsometryCompose(benchmark::State& state) {
  // What the frame walk does per link: matrix products only.
  const Eigen::Isometry3d a = kA.isometry();
  // Converted once outside the loop, unlike BM_PoseCompose, which starts from the poses at every
  // pass.
  const Eigen::Isometry3d b = kB.isometry();
  for (auto _ : state) benchmark::DoNotOptimize(a * b);
}
BENCHMARK(BM_IsometryCompose);

}  // namespace
