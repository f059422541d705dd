// Camera images: JPEG bytes -> header -> RGB pixels, in both row orders the readers use.
#include <vector>

#include "common/errors.hpp"
#include "fuzz/target.hpp"
#include "project/jpeg.hpp"

PELMORA_FUZZ_TARGET(jpeg) {
  using namespace pelmora;
  ImageSize image;
  try {
    image = jpegSize(data, size);
  } catch (const ValueError&) {
    return;
  }
  std::vector<unsigned char> pixels(image.rgbBytes());
  for (const bool bottom_up : {false, true}) {
    try {
      decodeJpegRgb(data, size, image, pixels.data(), pixels.size(), bottom_up);
    } catch (const ValueError&) {
      return;
    }
  }
}
