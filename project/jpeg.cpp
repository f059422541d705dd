#include "project/jpeg.hpp"

#include <climits>
#include <memory>
#include <string>

#include <turbojpeg.h>

#include "common/errors.hpp"

namespace pelmora {
namespace {

struct HandleDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::unique_ptr<void, HandleDeleter>& decoderSlot() {
  thread_local std::unique_ptr<void, HandleDeleter> handle;
  return handle;
}

// One decompressor per thread, made on first use: the handle carries per-decode state, and the
// bindings release the interpreter lock while decoding.
tjhandle decoder() {
  auto& handle = decoderSlot();
  if (!handle) handle.reset(tjInitDecompress());
  if (!handle) throw RuntimeError("the JPEG decoder could not be initialised");
  return handle.get();
}

// A failed decode can leave the handle mid-stream (the next file then fails with "two SOI
// markers"), so the handle is dropped with the error and made anew on the next use.
[[noreturn]] void raiseDecoderError(tjhandle handle) {
  std::string text = tjGetErrorStr2(handle);
  decoderSlot().reset();
  throw ValueError(text);
}

unsigned long checkedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(ULONG_MAX)) throw ValueError("JPEG data too large");
  return static_cast<unsigned long>(size);
}

}  // namespace

ImageSize jpegSize(const unsigned char* data, std::size_t size) {
  tjhandle handle = decoder();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  // The library refuses a null buffer or zero length with its own text.
  if (tjDecompressHeader3(handle, data, checkedLength(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    raiseDecoderError(handle);
  }
  if (width <= 0 || height <= 0 ||
      static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kMaxJpegPixels) {
    throw ValueError("JPEG image of " + std::to_string(width) + "x" + std::to_string(height) +
                     " pixels exceeds the limit of " + std::to_string(kMaxJpegPixels) +
                     " pixels");
  }
  return ImageSize{width, height};
}

void decodeJpegRgb(const unsigned char* data, std::size_t size, ImageSize image,
                   unsigned char* out, std::size_t out_size, bool bottom_up) {
  PELMORA_ASSERT(out != nullptr && image.width > 0 && image.height > 0 &&
                 out_size == image.rgbBytes());
  tjhandle handle = decoder();
  // Strict: stop at the first warning. Scans are limited so that a crafted progressive file
  // cannot keep the decoder busy for minutes.
  int flags = TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (bottom_up) flags |= TJFLAG_BOTTOMUP;
  // The header is read again here; a buffer changed since jpegSize could otherwise overrun out.
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, checkedLength(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    raiseDecoderError(handle);
  }
  if (width != image.width || height != image.height) {
    throw ValueError("JPEG image size changed while decoding");
  }
  if (tjDecompress2(handle, data, checkedLength(size), out, image.width, image.width * 3,
                    image.height, TJPF_RGB, flags) != 0) {
    // A warning (tjGetErrorCode == TJERR_WARNING) is an error here as well.
    raiseDecoderError(handle);
  }
}

}  // namespace pelmora
