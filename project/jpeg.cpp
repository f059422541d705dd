#include "project/jpeg.hpp"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "common/errors.hpp"

namespace pelmora {
namespace {

// As TurboJPEG's scan limit: a crafted progressive file could otherwise keep the decoder busy for
// minutes with thousands of tiny scans.
constexpr int kMaxScans = 500;

// libjpeg reports an error by calling error_exit, which must not return: it jumps back to the
// setjmp of the step that is running. The steps below therefore hold nothing with a destructor.
struct Decoder {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool out_of_memory = false;
  bool created = false;
  char message[JMSG_LENGTH_MAX] = {};

  Decoder() {
    info.err = jpeg_std_error(&errors);
    errors.error_exit = &errorExit;
    errors.emit_message = &emitMessage;
    errors.output_message = &outputMessage;
    info.client_data = this;
    if (setjmp(jump)) return;  // out of memory already: created stays false
    jpeg_create_decompress(&info);
    progress.progress_monitor = &progressMonitor;
    info.progress = &progress;
    created = true;
  }
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  static Decoder& of(j_common_ptr common) { return *static_cast<Decoder*>(common->client_data); }

  [[noreturn]] static void fail(Decoder& self) { std::longjmp(self.jump, 1); }

  static void errorExit(j_common_ptr common) {
    Decoder& self = of(common);
    self.out_of_memory = common->err->msg_code == JERR_OUT_OF_MEMORY;
    (*common->err->format_message)(common, self.message);
    fail(self);
  }

  static void emitMessage(j_common_ptr common, int level) {
    if (level >= 0) return;  // trace messages
    Decoder& self = of(common);
    self.out_of_memory = false;
    (*common->err->format_message)(common, self.message);
    fail(self);
  }

  static void outputMessage(j_common_ptr) {}

  static void progressMonitor(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number > kMaxScans) {
      Decoder& self = of(common);
      self.out_of_memory = false;
      std::snprintf(self.message, sizeof self.message,
                    "Progressive JPEG image has more than %d scans", kMaxScans);
      fail(self);
    }
  }
};

// One decoder per thread, made on first use: it carries per-decode state, and the bindings
// release the interpreter lock while decoding.
Decoder& decoder() {
  thread_local Decoder instance;
  if (!instance.created) throw std::bad_alloc();
  // A step that failed leaves the decoder mid-stream; this returns it to its start.
  jpeg_abort_decompress(&instance.info);
  instance.message[0] = '\0';
  return instance;
}

[[noreturn]] void raiseDecoderError(Decoder& d) {
  jpeg_abort_decompress(&d.info);
  if (d.out_of_memory) throw std::bad_alloc();
  throw ValueError(d.message);
}

// Steps run under setjmp; false when libjpeg reported an error (its text in d.message).
bool readHeaderStep(Decoder& d, const unsigned char* data, unsigned long size) {
  if (setjmp(d.jump)) return false;
  jpeg_mem_src(&d.info, data, size);
  jpeg_read_header(&d.info, TRUE);
  return true;
}

bool decodeStep(Decoder& d, unsigned char* out, JDIMENSION width, JDIMENSION height,
                bool bottom_up) {
  if (setjmp(d.jump)) return false;
  d.info.out_color_space = JCS_RGB;  // grey images too: three equal channels
  d.info.dct_method = JDCT_ISLOW;
  d.info.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d.info);
  if (d.info.output_width != width || d.info.output_height != height ||
      d.info.output_components != 3) {
    std::snprintf(d.message, sizeof d.message, "JPEG decoder output does not match the header");
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 3u;
  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  while (d.info.output_scanline < height) {
    const JDIMENSION first = d.info.output_scanline;
    const JDIMENSION count = std::min(kBatch, height - first);
    for (JDIMENSION k = 0; k < count; ++k) {
      const JDIMENSION y = first + k;
      rows[k] = out + static_cast<std::size_t>(bottom_up ? height - 1 - y : y) * stride;
    }
    if (jpeg_read_scanlines(&d.info, rows, count) == 0) {
      std::snprintf(d.message, sizeof d.message, "JPEG decoder stopped before the last row");
      return false;
    }
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

// Reads the header and checks what this decoder can show. On success the decoder stands after
// the header, ready to decode; on failure it is back at its start.
ImageSize readHeader(Decoder& d, const unsigned char* data, std::size_t size) {
  if (data == nullptr || size == 0) throw ValueError("JPEG data is empty");
  if (size > static_cast<std::size_t>(ULONG_MAX)) throw ValueError("JPEG data too large");
  if (!readHeaderStep(d, data, static_cast<unsigned long>(size))) {
    // libjpeg's own texts for these two name neither the size nor the cause in plain words.
    if (d.errors.msg_code == JERR_EMPTY_IMAGE) {
      const std::string text = "JPEG image of " + std::to_string(d.info.image_width) + "x" +
                               std::to_string(d.info.image_height) +
                               " pixels is empty: images without pixels (or with their height "
                               "given later in the file) are not supported";
      jpeg_abort_decompress(&d.info);
      throw ValueError(text);
    }
    if (d.errors.msg_code == JERR_NO_IMAGE) {
      jpeg_abort_decompress(&d.info);
      throw ValueError("JPEG data holds tables but no image");
    }
    raiseDecoderError(d);
  }
  const ImageSize image{static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height)};
  const J_COLOR_SPACE space = d.info.jpeg_color_space;
  const int components = d.info.num_components;
  std::string refused;
  if (space == JCS_CMYK || space == JCS_YCCK) {
    refused = "CMYK JPEG images are not supported";
  } else if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
    refused = "JPEG images of " + std::to_string(components) +
              " colour components are not supported";
  } else if (static_cast<std::int64_t>(image.width) * static_cast<std::int64_t>(image.height) >
             kMaxJpegPixels) {
    refused = "JPEG image of " + std::to_string(image.width) + "x" +
              std::to_string(image.height) + " pixels exceeds the limit of " +
              std::to_string(kMaxJpegPixels) + " pixels";
  }
  if (!refused.empty()) {
    jpeg_abort_decompress(&d.info);
    throw ValueError(refused);
  }
  return image;
}

}  // namespace

ImageSize jpegSize(const unsigned char* data, std::size_t size) {
  Decoder& d = decoder();
  const ImageSize image = readHeader(d, data, size);
  jpeg_abort_decompress(&d.info);
  return image;
}

void decodeJpegRgb(const unsigned char* data, std::size_t size, ImageSize image,
                   unsigned char* out, std::size_t out_size, bool bottom_up) {
  PELMORA_ASSERT(out != nullptr && image.width > 0 && image.height > 0 &&
                 out_size == image.rgbBytes());
  Decoder& d = decoder();
  // The header is read again here; a buffer changed since jpegSize could otherwise overrun out.
  const ImageSize now = readHeader(d, data, size);
  if (now.width != image.width || now.height != image.height) {
    jpeg_abort_decompress(&d.info);
    throw ValueError("JPEG image size changed while decoding");
  }
  if (!decodeStep(d, out, static_cast<JDIMENSION>(image.width),
                  static_cast<JDIMENSION>(image.height), bottom_up)) {
    raiseDecoderError(d);
  }
}

}  // namespace pelmora
