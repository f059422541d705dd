/*
 * Encodes small gradient images in memory and uses them to check JPEG size reading and decoding,
 * then checks how System turns a shared state message into flat point, trajectory and pixel
 * buffers. The JPEG tests ask for the size first, because decoding takes that size and an output
 * buffer of matching length. The damaged inputs are made by cutting or editing bytes of a good
 * stream, so each refusal can be tied to one change.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "common/errors.hpp"
#include "project/jpeg.hpp"
#include "project/system.hpp"

namespace pelmora {
namespace {

// Red grows with x and green with y while blue stays fixed, so a decoded pixel tells which column
// and row it came from. Full chroma sampling and quality 95 keep the lossy result close to these
// values.
std::string encode(int width, int height) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Dividing by the width keeps the value under 255: with 24 columns, column 0 gives 0 and
      // column 23 gives 23 * 255 / 24 = 244.
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = 128;
    }
  }
  tjhandle handle = tjInitCompress();
  // A null pointer with size 0 makes TurboJPEG allocate the output, which is why it is released
  // with tjFree once the bytes are copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444,
                        95, 0),
            0);
  std::string data(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return data;
}

// The pointer borrows the string's storage, so the string has to outlive it and stay unmodified
// meanwhile.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Jpeg, BottomUpIsTheTopDownImageWithRowsReversed) {
  const std::string data = encode(24, 10);
  const ImageSize size = jpegSize(bytes(data), data.size());
  ASSERT_EQ(size.width, 24);
  ASSERT_EQ(size.height, 10);
  std::vector<unsigned char> down(size.rgbBytes()), up(size.rgbBytes());
  decodeJpegRgb(bytes(data), data.size(), size, down.data(), down.size());
  decodeJpegRgb(bytes(data), data.size(), size, up.data(), up.size(), true);
  const std::size_t row = 24 * 3;
  for (int y = 0; y < 10; ++y) {
    EXPECT_EQ(std::memcmp(&down[y * row], &up[(9 - y) * row], row), 0) << "row " << y;
  }
  // Left column dark red channel, right column bright.
  EXPECT_LT(down[0], 30);
  // The first byte of the last pixel in row 0 is at 72 - 3 = 69. Its red was 244 before encoding,
  // so 220 leaves room for compression loss.
  EXPECT_GT(down[row - 3], 220);
}

TEST(Jpeg, RefusesBadDataBadSizesAndWrongBuffers) {
  const std::string data = encode(16, 16);
  EXPECT_THROW(jpegSize(nullptr, 0), ValueError);
  EXPECT_THROW(jpegSize(bytes(data), 10), ValueError);
  const ImageSize size = jpegSize(bytes(data), data.size());
  std::vector<unsigned char> out(size.rgbBytes());
  // The header survives in the first half, so this reaches the decoder and fails on the cut scan.
  EXPECT_THROW(decodeJpegRgb(bytes(data), data.size() / 2, size, out.data(), out.size()),
               ValueError);
  EXPECT_THROW(decodeJpegRgb(bytes(data), data.size(), size, out.data(), out.size() - 1),
               AssertionError);
  // The buffer fits the claimed 8 x 16, which leaves the disagreement with the 16 x 16 stream as
  // the reason to refuse.
  EXPECT_THROW(decodeJpegRgb(bytes(data), data.size(), ImageSize{8, 16}, out.data(), 8 * 16 * 3),
               ValueError);
  // A header claiming 65535 x 65535 is refused before anything is allocated.
  std::string huge = data;
  const auto sof = huge.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come two of length and one of precision, so bytes 5 to 8 hold the
  // height and the width.
  for (int i = 5; i < 9; ++i) huge[sof + i] = '\xff';
  EXPECT_THROW(jpegSize(bytes(huge), huge.size()), ValueError);
}

TEST(Jpeg, StrayBytesInTheHeaderOrTheScanAreCorruption) {
  const std::string data = encode(20, 12);
  const ImageSize size = jpegSize(bytes(data), data.size());
  std::vector<unsigned char> clean(size.rgbBytes()), out(size.rgbBytes());
  decodeJpegRgb(bytes(data), data.size(), size, clean.data(), clean.size());

  std::string stray = data;
  stray.insert(stray.find("\xff\xdb"), "\x01\x02\x03");
  EXPECT_THROW(jpegSize(bytes(stray), stray.size()), ValueError);
  std::string scan = data;
  // The scan header of a three-component image ends 14 bytes after its marker starts, so offset 30
  // puts the stray restart marker among the coded data.
  scan.insert(scan.find("\xff\xda") + 30, "\xff\xd3");
  EXPECT_THROW(decodeJpegRgb(bytes(scan), scan.size(), size, out.data(), out.size()), ValueError);
  // The decoder then starts afresh.
  decodeJpegRgb(bytes(data), data.size(), size, out.data(), out.size());
  EXPECT_EQ(out, clean);
}

TEST(System, ReadsTheHeldMessageAfreshIntoContiguousBuffers) {
  auto state = std::make_shared<msg::SystemState>();
  System system;
  // The leftover value shows that reading without a source empties the vector instead of leaving
  // old points in it.
  std::vector<double> xyz{42.0};
  system.readPoints(xyz);
  EXPECT_TRUE(xyz.empty());
  // The source shares this state, so everything added to it below is seen without setting the
  // source again.
  system.setSource(std::make_shared<MessageStateSource>(state));

  auto* first = state->mutable_perception()->add_images();
  auto* p = first->mutable_point_cloud_32()->add_points();
  p->set_x(1);
  p->set_y(2);
  p->set_z(3);
  // This image has depth only, so the depth picture is the one decoded.
  state->mutable_perception()->add_images()->mutable_image_depth_z8()->set_jpeg_data(encode(8, 8));
  auto* second = state->mutable_perception()->add_images();
  second->mutable_image_color_bgr8()->set_jpeg_data(encode(16, 4));
  // These bytes are no JPEG: decoding them would throw, so the test passes only if colour is
  // preferred to depth.
  second->mutable_image_depth_z8()->set_jpeg_data("ignored");
  p = second->mutable_point_cloud_32()->add_points();
  p->set_x(4);
  p->set_y(5);
  p->set_z(6);
  auto* reference = state->mutable_planner()->mutable_trajectory()->add_reference();
  reference->mutable_tool()->mutable_pose()->mutable_position()->set_z(0.5);
  // A reference without a tool pose still takes its place in the output, as three zeros.
  state->mutable_planner()->mutable_trajectory()->add_reference();

  system.readPoints(xyz);
  EXPECT_EQ(xyz, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  system.readTrajectory(xyz);
  EXPECT_EQ(xyz, (std::vector<double>{0, 0, 0.5, 0, 0, 0}));

  std::vector<ImageSize> sizes;
  const auto images = system.decodeImages(&sizes);
  // The first image holds only points and adds no picture, so three images give two.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(sizes[0].width, 8);
  EXPECT_EQ(sizes[1].width, 16);
  EXPECT_EQ(sizes[1].height, 4);
  EXPECT_EQ(images[1].size(), 16u * 4u * 3u);
}

}  // namespace
}  // namespace pelmora
