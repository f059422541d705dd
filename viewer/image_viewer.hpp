#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vtkSmartPointer.h>

#include "common/export.hpp"
#include "viewer/window.hpp"

class vtkActor2D;
class vtkDataArray;
class vtkImageData;
class vtkRenderer;
class vtkUnsignedCharArray;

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

// A picture made apart from the slots and shown later by ImageViewer::show: rows x columns tuples
// of array, bottom row first. It holds its array, so it stays valid whatever happens to the
// slots meanwhile (a grid rebuilt on another thread included).
struct SlotPicture {
  vtkSmartPointer<vtkDataArray> array;
  std::size_t rows = 0, columns = 0;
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
  // The size the window is next given (a script's _size, read where it is applied).
  void setSize(const WindowSize& size) { size_ = size; }
  ViewerWindow& window() { return window_; }
  const ViewerWindow& window() const { return window_; }

  // Drops the former cells and slots (removeGrid), builds the grid for 2 x cameras slots and sizes
  // the window. No camera: no cell and no slot, the window still sized. Without attach the cells
  // are not added to the window nor is it sized (a caller does both through a script's window).
  void buildGrid(int cameras, bool attach = true);
  // Each slot's actor out of its cell's renderer, then every renderer out of the window; the
  // cells and slots are then forgotten.
  void removeGrid();
  // Forgets the cells and slots alone, for a caller that took them out of the window itself.
  void forgetGrid();
  // The image data the frame updates write into, slot for slot, in place of the grid's own (a
  // script's list of them): a null entry is a slot the caller fills itself. Counts as a grid build.
  void setSlots(std::vector<vtkSmartPointer<vtkImageData>> data);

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

  // Counts grid builds: a picture made for one grid is for slots that a later build dropped.
  std::uint64_t gridBuilds() const { return grid_builds_; }

  // Copies image into slot's image data, bottom row first as VTK's images run, into a new array
  // of the image's type. IndexError for a slot out of range.
  void setImage(std::size_t slot, const ImageView& image);
  // The same copy as a picture of its own, no slot touched. ValueError for a shape too large to
  // show, TypeError when vtk_type does not match item_size, MemoryError (std::bad_alloc) when the
  // array cannot be allocated. Cost: one pass over the values.
  SlotPicture copyPicture(const ImageView& image) const;
  // An unsigned-char picture of rows x columns x channels values for a decoder to fill, bottom row
  // first. Its array is the slot's spare (the array the slot showed before its last picture) when
  // that one has the shape and nothing else holds it, otherwise a new one; the spare is handed
  // over, so two frames made at once never share an array. IndexError, ValueError, MemoryError as
  // above. Cost: an allocation at most.
  SlotPicture newPicture(std::size_t slot, std::size_t rows, std::size_t columns,
                         std::size_t channels);
  // Makes picture the slot's content (its image data's dimensions, spacing, origin and scalars) and
  // keeps the array it replaces as the slot's spare. IndexError for a slot out of range or one
  // the caller fills itself.
  void show(std::size_t slot, SlotPicture picture);

 private:
  // The slot's image data; IndexError for a slot out of range or one the caller fills itself.
  vtkImageData* slotData(std::size_t slot) const;

  WindowSize size_;
  ViewerWindow window_;
  std::vector<vtkSmartPointer<vtkRenderer>> renderers_;
  std::vector<vtkSmartPointer<vtkImageData>> image_data_;
  std::vector<vtkSmartPointer<vtkActor2D>> actors_;
  // Per slot, the array of its previous picture, reused by newPicture.
  std::vector<vtkSmartPointer<vtkUnsignedCharArray>> spares_;
  std::uint64_t grid_builds_ = 0;
};

}  // namespace pelmora
