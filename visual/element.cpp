#include "visual/element.hpp"

#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include <vtkActor.h>
#include <vtkAlgorithm.h>
#include <vtkAlgorithmOutput.h>
#include <vtkCommand.h>
#include <vtkLinearTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProp3D.h>
#include <vtkProperty.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include "common/errors.hpp"
#include "common/memory.hpp"

namespace pelmora {
namespace {

// Bitwise equality of two transforms, inline; the rotation part differs first when moving.
bool sameBits(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  std::uint64_t x[16], y[16];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  std::uint64_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= x[i] ^ y[i];
  return diff == 0;
}

// The user matrix of every element: a plain matrix that can also take a given modification time.
class PlacementMatrix : public vtkMatrix4x4 {
 public:
  static PlacementMatrix* New();
  vtkTypeMacro(PlacementMatrix, vtkMatrix4x4);
  void stamp(const vtkTimeStamp& time) { MTime = time; }
  // GetMTime() without the call (this class adds nothing to it).
  vtkMTimeType ownTime() const { return MTime.GetMTime(); }

 protected:
  PlacementMatrix() = default;
  ~PlacementMatrix() override = default;
};
vtkStandardNewMacro(PlacementMatrix);

// An element's matrix_, always made here as a PlacementMatrix.
PlacementMatrix* placementMatrix(const vtkSmartPointer<vtkMatrix4x4>& matrix) {
  return static_cast<PlacementMatrix*>(matrix.GetPointer());
}

thread_local VisualElement::SharedModificationTime* g_shared_time = nullptr;

}  // namespace

VisualElement::SharedModificationTime::SharedModificationTime() : previous_(g_shared_time) {
  g_shared_time = this;
}

VisualElement::SharedModificationTime::~SharedModificationTime() { g_shared_time = previous_; }

VisualElement::VisualElement(vtkSmartPointer<vtkProp3D> actor) : actor_(std::move(actor)) {
  PELMORA_ASSERT(actor_);
}

VisualElement::VisualElement(DeferActor) {}

vtkSmartPointer<vtkActor> VisualElement::newActor() {
  requireMemory(kVtkBuildHeadroom);
  return vtkSmartPointer<vtkActor>::New();
}

VisualElement::~VisualElement() = default;

vtkSmartPointer<vtkProp3D> VisualElement::makeActor() const { throw AssertionError(); }

const vtkSmartPointer<vtkProp3D>& VisualElement::actor() const {
  if (!actor_) {
    buildDeferredActor();
  } else if (stale_) {
    placeKept();
  }
  return actor_;
}

void VisualElement::placeKept() const {
  // The object is never const itself: only the wrapper's use is.
  auto* self = const_cast<VisualElement*>(this);
  self->stale_ = false;
  self->writePlacement(stale_world_, stale_offset_);
}

bool VisualElement::hasActor() const { return actor_ != nullptr; }

void VisualElement::buildDeferredActor() const {
  requireMemory(kVtkBuildHeadroom);
  vtkSmartPointer<vtkProp3D> actor = makeActor();
  PELMORA_ASSERT(actor);
  actor->SetVisibility(pending_visible_);
  actor_ = std::move(actor);
  // The object is never const itself: only the wrapper's first use is.
  auto* self = const_cast<VisualElement*>(this);
  // The placement kept while unbuilt is newer than any pending transform (which clears it).
  const bool stale = stale_;
  if (pending_placed_) self->applyTransform(pending_transform_);
  if (stale) {
    self->stale_ = true;
    placeKept();
  }
}

void VisualElement::show(bool show) {
  if (!actor_ && !show) {
    pending_visible_ = false;
    return;
  }
  actor()->SetVisibility(show);
}

bool VisualElement::visible() const {
  return actor_ ? actor_->GetVisibility() != 0 : pending_visible_;
}

void VisualElement::setPose(const Pose& pose) { applyPose(pose); }

void VisualElement::place(const Eigen::Isometry3d& world) { placeOwn(world); }

void VisualElement::placeAt(const Eigen::Isometry3d& world, const Eigen::Isometry3d* offset) {
  if (!actor_ || !actor_->GetVisibility()) {
    stale_world_ = world;
    stale_offset_ = offset;
    stale_ = true;
    return;
  }
  stale_ = false;
  writePlacement(world, offset);
}

void VisualElement::writePlacement(const Eigen::Isometry3d& world, const Eigen::Isometry3d* offset) {
  // See applyTransform for why the wrapper and its own time tell whether our matrix is installed;
  // the matrix's own time catches a script writing into it.
  const bool installed = matrix_ && actor_->GetUserTransform() == user_transform_.GetPointer() &&
                         user_transform_->vtkObject::GetMTime() == user_transform_stamp_;
  if (installed && placed_ && placementMatrix(matrix_)->ownTime() == placed_stamp_ &&
      sameBits(world, placed_world_)) {
    return;
  }
  if (!installed) installMatrix();
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> e(&matrix_->Element[0][0]);
  const Eigen::Matrix4d m = offset ? Eigen::Matrix4d((world * *offset).matrix()) : world.matrix();
  // After a placement by this path a new world means new values, written without comparing;
  // otherwise (first placement, setPose, a script's write) the matrix is touched only to change.
  if (!(installed && !placed_ && e == m)) {
    e = m;
    if (g_shared_time && !matrix_->HasObserver(vtkCommand::ModifiedEvent)) {
      if (!g_shared_time->taken_) {
        g_shared_time->stamp_.Modified();
        g_shared_time->taken_ = true;
      }
      placementMatrix(matrix_)->stamp(g_shared_time->stamp_);
    } else {
      matrix_->Modified();
    }
  }
  placed_world_ = world;
  placed_stamp_ = placementMatrix(matrix_)->ownTime();
  placed_ = true;
}

void VisualElement::installMatrix() {
  if (!matrix_) matrix_ = vtkSmartPointer<PlacementMatrix>::New();
  // Cleared first: VTK keeps a changed wrapper when handed the matrix it already holds.
  actor_->SetUserMatrix(nullptr);
  actor_->SetUserMatrix(matrix_);
  user_transform_ = actor_->GetUserTransform();
  user_transform_stamp_ = user_transform_->vtkObject::GetMTime();
}

void VisualElement::applyPose(const Pose& pose) { applyTransform(pose.isometry()); }

void VisualElement::applyTransform(const Eigen::Isometry3d& transform) {
  placed_ = false;
  stale_ = false;
  if (!actor_) {
    pending_transform_ = transform;
    pending_placed_ = true;
    return;
  }
  const Eigen::Matrix4d& m = transform.matrix();
  // Someone may have installed another transform on the actor, or changed the wrapper VTK made
  // around our matrix (inverted it, given it another input): ours is then installed again.
  // GetUserMatrix() would update the wrapper transform under a mutex on every call; comparing the
  // wrapper itself (we hold it, so its address cannot be reused) and its own modification time
  // (not its matrix's) is enough.
  if (matrix_ && actor_->GetUserTransform() == user_transform_.GetPointer() &&
      user_transform_->vtkObject::GetMTime() == user_transform_stamp_) {
    bool changed = false;
    for (int r = 0; r < 4 && !changed; ++r) {
      for (int c = 0; c < 4; ++c) {
        if (matrix_->GetElement(r, c) != m(r, c)) {
          changed = true;
          break;
        }
      }
    }
    if (!changed) return;
  } else {
    installMatrix();
  }
  double* e = &matrix_->Element[0][0];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) e[4 * r + c] = m(r, c);
  }
  matrix_->Modified();
}

vtkActor* VisualElement::surfaceActor(const char* operation) const {
  auto* actor = vtkActor::SafeDownCast(this->actor());
  if (!actor) {
    throw AttributeError(std::string("'") + actor_->GetClassName() + "' object has no attribute '" +
                         operation + "'");
  }
  return actor;
}

void VisualElement::setMaterial(const msg::Material& material) {
  vtkProperty* property = surfaceActor("GetProperty")->GetProperty();
  property->SetInterpolationToPBR();
  property->SetColor(material.base_rgb().red(), material.base_rgb().green(),
                     material.base_rgb().blue());
  property->SetMetallic(material.metallic_coefficient());
  property->SetRoughness(material.roughness_coefficient());
  property->SetCoatStrength(material.coat_strength());
  property->SetCoatRoughness(material.coat_roughness());
  property->SetCoatColor(material.coat_rgb().red(), material.coat_rgb().green(),
                         material.coat_rgb().blue());
  property->SetBaseIOR(material.base_ior());
  property->SetCoatIOR(material.coat_ior());
}

void VisualElement::setBasicProperties(const Eigen::Vector3d& rgb, double opacity) {
  basicProperties(surfaceActor("GetProperty"), rgb, opacity);
}

void VisualElement::basicProperties(vtkActor* actor, const Eigen::Vector3d& rgb, double opacity) {
  vtkProperty* property = actor->GetProperty();
  property->SetInterpolationToFlat();
  property->SetColor(rgb.x(), rgb.y(), rgb.z());
  property->SetOpacity(opacity);
}

std::optional<Bounds> VisualElement::bounds() const {
  const double* b = actor()->GetBounds();
  if (!b) return std::nullopt;
  return Bounds{b[0], b[1], b[2], b[3], b[4], b[5]};
}

void VisualElement::setShapeSource(vtkAlgorithm* source, double scale) {
  PELMORA_ASSERT(source);
  requireMemory(kVtkBuildHeadroom);
  shapeSource(surfaceActor("SetMapper"), source, scale);
}

void VisualElement::shapeSource(vtkActor* actor, vtkAlgorithm* source, double scale) {
  vtkAlgorithm* input = source;
  vtkSmartPointer<vtkTransformPolyDataFilter> filter;
  if (scale > 0) {
    auto transform = vtkSmartPointer<vtkTransform>::New();
    transform->Scale(scale, scale, scale);
    filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    filter->SetInputConnection(source->GetOutputPort());
    filter->SetTransform(transform);
    filter->Update();
    input = filter;
  }
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper->SetInputConnection(input->GetOutputPort());
  actor->SetMapper(mapper);
}

}  // namespace pelmora

namespace pelmora {

void VisualElement::setShapeData(vtkPolyData* data, double scale) {
  PELMORA_ASSERT(data);
  requireMemory(kVtkBuildHeadroom);
  vtkActor* actor = surfaceActor("SetMapper");
  auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
  if (scale > 0) {
    auto transform = vtkSmartPointer<vtkTransform>::New();
    transform->Scale(scale, scale, scale);
    auto filter = vtkSmartPointer<vtkTransformPolyDataFilter>::New();
    filter->SetInputData(data);
    filter->SetTransform(transform);
    filter->Update();
    mapper->SetInputConnection(filter->GetOutputPort());
  } else {
    // A structure of its own over the shared arrays: replacing this element's points or cells
    // (through the mapper's input) leaves every other element and the mesh cache as they were.
    auto own = vtkSmartPointer<vtkPolyData>::New();
    own->ShallowCopy(data);
    mapper->SetInputData(own);
  }
  actor->SetMapper(mapper);
}

}  // namespace pelmora
