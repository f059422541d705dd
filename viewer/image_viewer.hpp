#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>

#include "common/export.hpp"
#include "viewer/window.hpp"

class vtkActor2D;
class vtkDataArray;
class vtkImageData;
class vtkRenderer;

namespace pelmora {

// Rows and columns of the image window's grid for a number of image slots: floor(sqrt(n)) rows,
// ceil(n / rows) columns; no cell for no slot.
struct GridShape {
  int rows = 0;
  int columns = 0;
};
PELMORA_API GridShape gridShape(int slots);
// Cell index's viewport (xmin, ymin, xmax, ymax), normalised, row 0 at the top.
PELMORA_API std::array<double, 4> cellViewport(const GridShape& grid, int cell);

// One picture for a slot, read from memory: rows x columns x channels values of one element
// type, at the given byte strides (any sign), row 0 being the picture's top row.
struct ImageView {
  const unsigned char* data = nullptr;
  std::size_t rows = 0, columns = 0, channels = 0;
  std::ptrdiff_t row_stride = 0, column_stride = 0, channel_stride = 0;
  int vtk_type = 0;          // VTK_UNSIGNED_CHAR, VTK_FLOAT, ...
  std::size_t item_size = 0;  // bytes of one value
};

// The window of the cameras' live images: a grid of cells with two image slots per camera, each
// slot a 2-D actor drawing one vtkImageData from the lower-left corner of its cell.
class PELMORA_API ImageViewer {
 public:
  static constexpr const char* kTitle = "PelMora Image Viewer";

  explicit ImageViewer(WindowSize size = {});
  ~ImageViewer();
  ImageViewer(const ImageViewer&) = delete;
  ImageViewer& operator=(const ImageViewer&) = delete;

  const WindowSize& size() const { return size_; }
  ViewerWindow& window() { return window_; }
  const ViewerWindow& window() const { return window_; }

  // Drops the former cells and slots, builds the grid for 2 x cameras slots and sizes the window.
  // No camera: no cell and no slot, the window still sized.
  void buildGrid(int cameras);

  const std::vector<vtkSmartPointer<vtkRenderer>>& renderers() const { return renderers_; }
  const std::vector<vtkSmartPointer<vtkImageData>>& imageData() const { return image_data_; }
  const std::vector<vtkSmartPointer<vtkActor2D>>& actors() const { return actors_; }
  std::size_t slots() const { return image_data_.size(); }

  // Opens the window (no interaction style set), draws it once and titles it; the first frame
  // update is the caller's next step.
  void init(bool offscreen);
  void stop() { window_.stop(); }
  void spin() { window_.spin(); }
  void draw() { window_.processEventsAndDraw(); }

  // Copies image into slot's image data, bottom row first as VTK's images run, into a new array
  // of the image's type. IndexError for a slot out of range.
  void setImage(std::size_t slot, const ImageView& image);
  // For decoders that write straight into the slot: an unsigned-char array of rows x columns x
  // channels values made the slot's scalars (reused when its shape is unchanged), with the
  // image data's dimensions, spacing and origin set. The caller fills the returned buffer bottom
  // row first and then calls imageWritten(slot).
  unsigned char* imageBuffer(std::size_t slot, std::size_t rows, std::size_t columns,
                             std::size_t channels);
  void imageWritten(std::size_t slot);

 private:
  void placeArray(std::size_t slot, vtkDataArray* array, std::size_t rows, std::size_t columns);

  WindowSize size_;
  ViewerWindow window_;
  std::vector<vtkSmartPointer<vtkRenderer>> renderers_;
  std::vector<vtkSmartPointer<vtkImageData>> image_data_;
  std::vector<vtkSmartPointer<vtkActor2D>> actors_;
};

}  // namespace pelmora
