#pragma once

// JPEG decoding for the live state's camera images: libjpeg-turbo with accurate DCT, fancy
// upsampling and strict error handling (a warning such as a truncated file is an error), always
// to packed 8-bit RGB, grey images included. Each thread keeps one decoder handle for its life.

#include <cstddef>
#include <cstdint>

#include "common/export.hpp"

namespace pelmora {

// Largest image accepted, in pixels (8192 x 8192, 192 MiB of RGB). A JPEG header may claim up to
// 65535 x 65535; the size is checked before anything is allocated.
inline constexpr std::int64_t kMaxJpegPixels = 8192LL * 8192LL;

struct ImageSize {
  int width = 0;
  int height = 0;
  // Bytes of the packed RGB result.
  std::size_t rgbBytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3u;
  }
};

// Reads the header only. ValueError for data that is not a JPEG file (empty included) and for an
// image beyond kMaxJpegPixels. Cost: the header's length.
PELMORA_API ImageSize jpegSize(const unsigned char* data, std::size_t size);

// Decodes into out, which must hold exactly size.rgbBytes() bytes (rows of width*3 bytes, no
// padding), top row first or, with bottom_up, bottom row first (the order VTK image data keeps).
// size must be what jpegSize returned for the same data. ValueError with the decoder's text on
// any error or warning; out is then partly written. Calls nothing in Python, so callers may
// release the interpreter lock around it. Cost: linear in the pixels.
PELMORA_API void decodeJpegRgb(const unsigned char* data, std::size_t size, ImageSize image,
                               unsigned char* out, std::size_t out_size, bool bottom_up = false);

}  // namespace pelmora
