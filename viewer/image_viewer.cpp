/*
 * Lays out a window as a grid of cells and feeds pictures into the image data that its first cells
 * draw. A picture is made first, either copied from strided memory or handed out as a blank array
 * for a decoder, and only a later call to show attaches it to a slot. Showing one picture frees
 * the array of the one before, which becomes the slot's spare for the next blank picture.
 * Renderers, actors, image data and spares are parallel lists matched by index, so whatever
 * replaces the slots must also reset the spares.
 */
#include "viewer/image_viewer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <vtkActor2D.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImageMapper.h>
#include <vtkNamedColors.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkUnsignedCharArray.h>

#include "common/errors.hpp"
#include "common/memory.hpp"

namespace pelmora {

namespace {

// A slot's picture may not exceed this many bytes: arrays with zero strides (broadcast views)
// can claim any shape without holding the memory.
constexpr std::size_t kMaxImageBytes = std::size_t{1} << 30;
constexpr std::size_t kMaxChannels = 64;

void checkImageShape(std::size_t rows, std::size_t columns, std::size_t channels,
                     std::size_t item_size) {
  // The order matters: each test bounds the operands of the next, so no product here can overflow
  // and no division is by zero. For 16384 x 16384 pixels, 2^30 / 2^28 leaves 4 bytes per pixel:
  // four unsigned chars pass, three floats (12 bytes) do not. The limits on rows and columns also
  // keep them within int, to which show casts them.
  const bool fits = channels <= kMaxChannels && rows <= kMaxImageBytes &&
                    columns <= kMaxImageBytes && item_size <= 16 &&
                    (rows == 0 || columns <= kMaxImageBytes / rows) &&
                    (rows * columns == 0 ||
                     channels * item_size <= kMaxImageBytes / (rows * columns));
  if (!fits) {
    throw ValueError("image of " + std::to_string(rows) + " x " + std::to_string(columns) +
                     " x " + std::to_string(channels) + " values is too large to show");
  }
}

// VTK reports a failed allocation on its error output and leaves the array short.
void allocateTuples(vtkDataArray* array, std::size_t channels, std::size_t tuples) {
  requireMemory(kVtkBuildHeadroom + tuples * channels *
                                        static_cast<std::size_t>(array->GetDataTypeSize()));
  array->SetNumberOfComponents(static_cast<int>(channels));
  array->SetNumberOfTuples(static_cast<vtkIdType>(tuples));
  // The tuple count and the pointer are the only signs of a short array, so both are tested before
  // anyone writes through the pointer. An array of zero tuples may have a null pointer.
  if (static_cast<std::size_t>(array->GetNumberOfTuples()) != tuples ||
      (tuples > 0 && array->GetVoidPointer(0) == nullptr)) {
    throw std::bad_alloc();
  }
}

}  // namespace

// Six slots give floor(2.45) = 2 rows and 3 columns. Ten give 3 rows and ceil(3.33) = 4 columns,
// so two of the 12 cells stay without a slot. Returning early for no slots also avoids dividing by
// zero rows.
GridShape gridShape(int slots) {
  if (slots <= 0) return {};
  const int rows = static_cast<int>(std::floor(std::sqrt(static_cast<double>(slots))));
  const int columns = static_cast<int>(std::ceil(static_cast<double>(slots) / rows));
  return {rows, columns};
}

// Cells are numbered row by row from the top left, while viewport y grows upwards, hence the
// flipped row. In a grid of 2 rows and 3 columns, cell 4 is row 1, column 1 and gets (1/3, 0, 2/3,
// 1/2). The grid must have at least one column, as cell is divided by it.
std::array<double, 4> cellViewport(const GridShape& grid, int cell) {
  const int row = cell / grid.columns;
  const int column = cell % grid.columns;
  const double columns = grid.columns;
  const double rows = grid.rows;
  return {column / columns, (rows - row - 1) / rows, (column + 1) / columns, (rows - row) / rows};
}

ImageViewer::ImageViewer(WindowSize size) : size_(size) {}

ImageViewer::~ImageViewer() = default;

void ImageViewer::removeGrid() {
  vtkRenderWindow* window = window_.window();
  // Actor i was added to renderer i. There can be more renderers than actors, since trailing cells
  // may have no slot.
  for (std::size_t i = 0; i < actors_.size() && i < renderers_.size(); ++i) {
    renderers_[i]->RemoveActor(actors_[i]);
  }
  for (const auto& renderer : renderers_) window->RemoveRenderer(renderer);
  forgetGrid();
}

void ImageViewer::forgetGrid() {
  renderers_.clear();
  image_data_.clear();
  actors_.clear();
  spares_.clear();
  ++grid_builds_;
}

// The actors are left alone and go on drawing the image data they were built with. The spares are
// emptied and resized to the new list because newPicture checks a slot against image_data_ and
// then indexes spares_.
void ImageViewer::setSlots(std::vector<vtkSmartPointer<vtkImageData>> data) {
  image_data_ = std::move(data);
  spares_.assign(image_data_.size(), nullptr);
  ++grid_builds_;
}

void ImageViewer::buildGrid(int cameras, bool attach) {
  // A cell's renderer and a slot's image data, mapper and actor take a few kilobytes each.
  requireMemory(kVtkBuildHeadroom + static_cast<std::size_t>(std::max(cameras, 0)) * (256u << 10));
  // Comes after the memory check, so a build refused there leaves the former grid in place. It
  // also advances the build count, once per build.
  removeGrid();
  vtkRenderWindow* window = window_.window();

  const int slots = cameras > 0 ? 2 * cameras : 0;
  const GridShape grid = gridShape(slots);
  auto colors = vtkSmartPointer<vtkNamedColors>::New();
  const vtkColor3d background = colors->GetColor3d("AliceBlue");
  for (int cell = 0; cell < grid.rows * grid.columns; ++cell) {
    auto renderer = vtkSmartPointer<vtkRenderer>::New();
    renderer->SetBackground(background.GetData());
    const auto viewport = cellViewport(grid, cell);
    renderer->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (attach) window->AddRenderer(renderer);
    renderers_.push_back(renderer);
  }
  for (int slot = 0; slot < slots; ++slot) {
    auto data = vtkSmartPointer<vtkImageData>::New();
    auto mapper = vtkSmartPointer<vtkImageMapper>::New();
    mapper->SetInputData(data);
    // A window of 255 centred on 127.5 spans 0 to 255, so unsigned-char values show with their
    // full range and no contrast change.
    mapper->SetColorWindow(255);
    mapper->SetColorLevel(127.5);
    auto actor = vtkSmartPointer<vtkActor2D>::New();
    actor->SetMapper(mapper);
    // In range for every slot: rows times the rounded-up columns is never below the slot count.
    renderers_[static_cast<std::size_t>(slot)]->AddActor(actor);
    image_data_.push_back(data);
    actors_.push_back(actor);
  }
  spares_.resize(image_data_.size());
  if (attach) window_.setSize(size_);
}

void ImageViewer::init(bool offscreen) {
  window_.open(offscreen, /*trackball_style=*/false);
  window_.draw();
  window_.window()->SetWindowName(kTitle);
}

vtkImageData* ImageViewer::slotData(std::size_t slot) const {
  if (slot >= image_data_.size() || !image_data_[slot]) throw IndexError("image slot out of range");
  return image_data_[slot];
}

void ImageViewer::setImage(std::size_t slot, const ImageView& image) {
  // Called for its check alone, so that a bad slot throws before the picture is copied.
  slotData(slot);
  show(slot, copyPicture(image));
}

SlotPicture ImageViewer::copyPicture(const ImageView& image) const {
  checkImageShape(image.rows, image.columns, image.channels, image.item_size);
  vtkSmartPointer<vtkDataArray> array;
  // CreateDataArray returns a reference the caller owns; TakeReference adopts it without adding
  // another, which would leak the array.
  array.TakeReference(vtkDataArray::CreateDataArray(image.vtk_type));
  if (!array || static_cast<std::size_t>(array->GetDataTypeSize()) != image.item_size) {
    throw TypeError("no VTK array of type " + std::to_string(image.vtk_type) + " for " +
                    std::to_string(image.item_size) + "-byte values");
  }
  allocateTuples(array, image.channels, image.rows * image.columns);
  auto* out = static_cast<unsigned char*>(array->GetVoidPointer(0));
  const std::size_t pixel = image.channels * image.item_size;
  // Describes the values within one row only. Rows may still be padded or run backwards, so each
  // is located through row_stride even when it is copied whole.
  const bool packed_row = image.channel_stride == static_cast<std::ptrdiff_t>(image.item_size) &&
                          image.column_stride == static_cast<std::ptrdiff_t>(pixel);
  // VTK's rows run from the bottom up: the picture's last row is written first.
  for (std::size_t r = 0; r < image.rows; ++r) {
    const unsigned char* row =
        image.data + static_cast<std::ptrdiff_t>(image.rows - 1 - r) * image.row_stride;
    unsigned char* dest = out + r * image.columns * pixel;
    if (packed_row) {
      std::memcpy(dest, row, image.columns * pixel);
      continue;
    }
    for (std::size_t c = 0; c < image.columns; ++c) {
      for (std::size_t k = 0; k < image.channels; ++k) {
        std::memcpy(dest, row + static_cast<std::ptrdiff_t>(c) * image.column_stride +
                              static_cast<std::ptrdiff_t>(k) * image.channel_stride,
                    image.item_size);
        dest += image.item_size;
      }
    }
  }
  return SlotPicture{array, image.rows, image.columns};
}

SlotPicture ImageViewer::newPicture(std::size_t slot, std::size_t rows, std::size_t columns,
                                    std::size_t channels) {
  if (slot >= image_data_.size()) throw IndexError("image slot out of range");
  checkImageShape(rows, columns, channels, 1);
  // The spare leaves the slot before it is examined, so one that does not fit is dropped rather
  // than kept. A reused array still holds its old pixels, so the decoder has to write every value.
  vtkSmartPointer<vtkUnsignedCharArray> array = std::move(spares_[slot]);
  spares_[slot] = nullptr;
  // A spare that a script still holds (its scalars taken earlier) is left to it.
  const bool fits = array && array->GetReferenceCount() == 1 &&
                    array->GetNumberOfComponents() == static_cast<int>(channels) &&
                    static_cast<std::size_t>(array->GetNumberOfTuples()) == rows * columns;
  if (!fits) {
    array = vtkSmartPointer<vtkUnsignedCharArray>::New();
    allocateTuples(array, channels, rows * columns);
  }
  return SlotPicture{array, rows, columns};
}

void ImageViewer::show(std::size_t slot, SlotPicture picture) {
  vtkImageData* data = slotData(slot);
  vtkPointData* points = data->GetPointData();
  // This reference keeps the replaced array alive past SetScalars, which lets go of the image
  // data's own.
  vtkSmartPointer<vtkDataArray> former = points->GetScalars();
  data->SetDimensions(static_cast<int>(picture.columns), static_cast<int>(picture.rows), 1);
  data->SetSpacing(1, 1, 1);
  data->SetOrigin(-1, -1, -1);
  points->SetScalars(picture.array);
  // A reused array was refilled in place, so it is marked as changed for VTK to draw the new
  // pixels.
  picture.array->Modified();
  data->Modified();
  // Showing the same array again must not make it the spare while it is on display. The cast gives
  // null for a former array of another type, such as float, and the slot then has no spare.
  if (former != picture.array) spares_[slot] = vtkUnsignedCharArray::SafeDownCast(former);
}

}  // namespace pelmora
