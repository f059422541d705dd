#include "visual/element.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <vtkActor.h>
#include <vtkAlgorithm.h>
#include <vtkAlgorithmOutput.h>
#include <vtkCommand.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPropCollection.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProp3D.h>
#include <vtkProperty.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include "common/errors.hpp"
#include "common/memory.hpp"
#include "geometry/rotation.hpp"

namespace pelmora {

namespace {

std::atomic<std::uint64_t> g_placement_epoch{1};

void nextEpoch() { g_placement_epoch.fetch_add(1, std::memory_order_relaxed); }

std::atomic<std::uint64_t> g_placement_kinds{1};

// Transforms whose holders dropped one since the last walk: the actor may have let go of them.
std::mutex g_released_mutex;
std::vector<PlacementTransform*> g_released;
// Whether g_released may hold any: a walk finds out without taking the lock.
std::atomic<bool> g_any_released{false};

void writeRowMajor(vtkMatrix4x4* matrix, const Eigen::Matrix4d& m) {
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(&matrix->Element[0][0]) = m;
}

}  // namespace

class PlacementTransform;

// The matrix of a PlacementTransform: a holder other than the element's actor (a script's
// reference above all) freezes its transform, so that it never changes under that holder.
class PlacementMatrix : public vtkMatrix4x4 {
 public:
  static PlacementMatrix* New(PlacementTransform* owner) {
    auto* m = new PlacementMatrix(owner);
    m->InitializeObjectBase();
    return m;
  }
  void Register(vtkObjectBase* holder) override;
  // A new modification time without ModifiedEvent: for the transform's own update, during which
  // no script may run (it holds the transform's update lock).
  void touch() { MTime.Modified(); }
  PlacementTransform* owner = nullptr;

 private:
  explicit PlacementMatrix(PlacementTransform* o) : owner(o) {}
};

// An element's user transform: a plain vtkTransform to every reader (its class name is
// vtkTransform's), which, while its element follows a frame, computes frame * offset whenever
// VTK reads it. Any holder other than the element, its actor and the actor's parts freezes it at
// the value it shows: a transform a script took is never changed by a later walk.
class PlacementTransform : public vtkTransform {
 public:
  static PlacementTransform* New() {
    auto* t = new PlacementTransform;
    t->InitializeObjectBase();
    return t;
  }

  bool follows(const WorldFrame* frame) const { return frame_.get() == frame; }
  VisualElement* element() const { return element_; }

  // Follow frame at offset (none when null) on behalf of element.
  void follow(const std::shared_ptr<WorldFrame>& frame, const Eigen::Isometry3d* offset,
              VisualElement* element) {
    leaveFrame();
    reset();
    frame_ = frame;
    frame_->followers_.push_back(this);
    element_ = element;
    has_offset_ = offset != nullptr;
    if (offset) offset_ = *offset;
    Modified();
  }

  // A placement of its own: m, as a plain transform; touched only when m differs.
  void fix(const Eigen::Matrix4d& m) {
    if (!frame_ && fixed_ && Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(
                                 &Matrix->Element[0][0]) == m &&
        GetMTime() <= fixed_time_) {
      return;
    }
    leaveFrame();
    double e[16];
    Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> elements(e);
    elements = m;
    reset();
    SetMatrix(e);
    Update();
    fixed_ = true;
    fixed_time_ = GetMTime();
  }

  // Keeps the value it shows now as a plain transform and follows no frame any more.
  void freeze() {
    if (!frame_) return;
    double e[16];
    Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> elements(e);
    elements = value();
    leaveFrame();
    SetMatrix(e);
    nextEpoch();
  }

  // Its count of holders, and its matrix's.
  int holders() const { return const_cast<PlacementTransform*>(this)->GetReferenceCount(); }
  int matrixHolders() const { return Matrix->GetReferenceCount(); }
  // A script observing it or its matrix expects it to change only when it changes it.
  bool observed() const {
    auto* self = const_cast<PlacementTransform*>(this);
    return self->HasObserver(vtkCommand::ModifiedEvent) ||
           Matrix->HasObserver(vtkCommand::ModifiedEvent);
  }

  void Register(vtkObjectBase* holder) override {
    vtkTransform::Register(holder);
    if (frame_ && !element_->isOwnHolder(holder)) freeze();
  }

  void UnRegister(vtkObjectBase* holder) override {
    if (frame_ && !released_) {
      released_ = true;
      std::lock_guard<std::mutex> lock(g_released_mutex);
      g_released.push_back(this);
      g_any_released.store(true, std::memory_order_relaxed);
    }
    vtkTransform::UnRegister(holder);
  }

  vtkMTimeType GetMTime() override {
    const vtkMTimeType own = vtkTransform::GetMTime();
    return frame_ && frame_->time() > own ? frame_->time() : own;
  }

  // Called at the start of a walk for a transform in g_released.
  void settle() {
    released_ = false;
    if (frame_ && element_->actor_->GetUserTransform() != this) nextEpoch();
  }

 protected:
  PlacementTransform() {
    Matrix->Delete();
    Matrix = PlacementMatrix::New(this);
    MatrixUpdateMTime = Matrix->GetMTime();
  }
  ~PlacementTransform() override {
    leaveFrame();
    static_cast<PlacementMatrix*>(Matrix)->owner = nullptr;
    if (released_) {
      std::lock_guard<std::mutex> lock(g_released_mutex);
      g_released.erase(std::remove(g_released.begin(), g_released.end(), this), g_released.end());
    }
  }

  void InternalUpdate() override {
    if (!frame_) {
      vtkTransform::InternalUpdate();
      return;
    }
    writeRowMajor(Matrix, value());
    static_cast<PlacementMatrix*>(Matrix)->touch();
    MatrixUpdateMTime = Matrix->GetMTime();
  }

 private:
  // Undoes what a former holder may have done to it (an input, an inversion, a matrix written
  // into, which VTK would otherwise build upon) before it takes a placement anew.
  void reset() {
    SetInput(nullptr);
    Concatenation->Identity();
    if (Concatenation->GetInverseFlag()) Concatenation->Inverse();
    PreMultiply();
    MatrixUpdateMTime = Matrix->GetMTime();
  }

  // What it shows while following a frame.
  Eigen::Matrix4d value() const {
    return has_offset_ ? Eigen::Matrix4d((frame_->world() * offset_).matrix())
                       : frame_->world().matrix();
  }

  void leaveFrame() {
    fixed_ = false;
    element_ = nullptr;
    if (!frame_) return;
    auto& followers = frame_->followers_;
    followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end());
    frame_.reset();
  }

  std::shared_ptr<WorldFrame> frame_;
  // Set while following a frame only (the element unfollows before it goes).
  VisualElement* element_ = nullptr;
  bool has_offset_ = false;
  Eigen::Isometry3d offset_;
  bool released_ = false;
  // A placement of its own, made by fix() at fixed_time_.
  bool fixed_ = false;
  vtkMTimeType fixed_time_ = 0;
};

void PlacementMatrix::Register(vtkObjectBase* holder) {
  vtkMatrix4x4::Register(holder);
  if (owner && owner->element() && !owner->element()->isOwnHolder(holder)) owner->freeze();
}

void WorldFrame::keepFollowers(const std::function<bool(const VisualElement&)>& stays) {
  const std::vector<PlacementTransform*> followers = followers_;
  for (PlacementTransform* t : followers) {
    if (!stays(*t->element())) t->freeze();
  }
}

std::uint64_t VisualElement::placementKinds() {
  return g_placement_kinds.load(std::memory_order_relaxed);
}

void VisualElement::placementKindChanged() {
  g_placement_kinds.fetch_add(1, std::memory_order_relaxed);
}

void OffsetElement::setShared(bool shared) {
  if (shared == shared_) return;
  shared_ = shared;
  placementKindChanged();
}

void OffsetElement::takeOffset(const Pose& offset) {
  offset_ = std::make_shared<Pose>(offset);
  offset_transform_ = offset_->isometry();
  setOwnOffset(&offset_transform_);
  setShared(false);
}

void OffsetElement::shareOffset() { setShared(true); }

void OffsetElement::setOffset(std::shared_ptr<Pose> offset) {
  offset_ = std::move(offset);
  setShared(true);
}

void OffsetElement::setPose(const Pose& pose) {
  if (!shared_) return applyPose(pose.compose(*offset_));
  applyTransform(pose.isometry() * offset_->currentIsometry());
}

void OffsetElement::place(const Eigen::Isometry3d& world) {
  if (!shared_) return VisualElement::place(world);
  applyTransform(world * offset_->currentIsometry());
}

std::uint64_t VisualElement::placementEpoch() {
  return g_placement_epoch.load(std::memory_order_relaxed);
}

void VisualElement::settlePlacements() {
  if (!g_any_released.load(std::memory_order_relaxed)) return;
  thread_local std::vector<PlacementTransform*> released;
  {
    std::lock_guard<std::mutex> lock(g_released_mutex);
    released.swap(g_released);
    g_any_released.store(false, std::memory_order_relaxed);
  }
  for (PlacementTransform* t : released) t->settle();
  released.clear();
}

VisualElement::VisualElement(vtkSmartPointer<vtkProp3D> actor) : actor_(std::move(actor)) {
  PELMORA_ASSERT(actor_);
}

VisualElement::VisualElement(DeferActor) {}

vtkSmartPointer<vtkActor> VisualElement::newActor() {
  requireMemory(kVtkBuildHeadroom);
  return vtkSmartPointer<vtkActor>::New();
}

VisualElement::~VisualElement() {
  // Whatever still holds the actor (a renderer) keeps it where the last walk put it.
  if (transform_) transform_->freeze();
}

vtkSmartPointer<vtkProp3D> VisualElement::makeActor() const { throw AssertionError(); }

const vtkSmartPointer<vtkProp3D>& VisualElement::actor() const {
  if (!actor_) buildDeferredActor();
  return actor_;
}

void VisualElement::buildDeferredActor() const {
  requireMemory(kVtkBuildHeadroom);
  vtkSmartPointer<vtkProp3D> actor = makeActor();
  PELMORA_ASSERT(actor);
  actor->SetVisibility(pending_visible_);
  actor_ = std::move(actor);
  // The object is never const itself: only the wrapper's first use is.
  auto* self = const_cast<VisualElement*>(this);
  if (following_ || fixed_placed_) self->install();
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

void VisualElement::place(const Eigen::Isometry3d& world) {
  applyTransform(own_offset_ ? world * *own_offset_ : world);
}

void VisualElement::follow(const std::shared_ptr<WorldFrame>& frame) {
  if (following_ == frame &&
      (!actor_ || (transform_ && transform_->follows(frame.get()) &&
                   actor_->GetUserTransform() == transform_.GetPointer()))) {
    return;
  }
  // Another walk order may hold this element under another link: it must look again.
  if (following_ && following_ != frame) nextEpoch();
  following_ = frame;
  fixed_placed_ = false;
  if (actor_) install();
}

void VisualElement::applyPose(const Pose& pose) { applyTransform(pose.isometry()); }

vtkSmartPointer<vtkTransform> VisualElement::placementTransform(const Pose& pose) {
  auto transform = vtkSmartPointer<vtkTransform>::New();
  const Eigen::Vector3d position = pose.position();
  transform->Translate(position.x(), position.y(), position.z());
  const auto [angle, axis] = anglesToAngleAndAxis(pose.orientation());
  transform->RotateWXYZ(angle * (180.0 / M_PI), axis.x(), axis.y(), axis.z());
  return transform;
}

void VisualElement::applyTransform(const Eigen::Isometry3d& transform) {
  if (following_) {
    following_.reset();
    nextEpoch();
  }
  fixed_ = transform;
  fixed_placed_ = true;
  if (actor_) install();
}

void VisualElement::setOwnOffset(const Eigen::Isometry3d* offset) {
  // An identity offset needs no product per frame.
  own_offset_ = offset && offset->matrix() != Eigen::Matrix4d::Identity() ? offset : nullptr;
  if (transform_ && following_) {
    transform_->freeze();
    following_.reset();
  }
}

PlacementTransform* VisualElement::ownTransform() {
  if (transform_) {
    int holders = 1;
    const auto count = [&](vtkProp3D* prop) {
      if (prop->GetUserTransform() == transform_.GetPointer()) ++holders;
    };
    count(actor_);
    for (vtkProp3D* part : parts_) count(part);
    if (transform_->holders() == holders && transform_->matrixHolders() == holders &&
        !transform_->observed()) {
      return transform_;
    }
    transform_->freeze();
  }
  transform_.TakeReference(PlacementTransform::New());
  return transform_;
}

void VisualElement::install() {
  if (!transform_ && !actor_->IsA("vtkActor")) {
    // Props that draw through parts (the axes of a frame) hand their user transform to them.
    vtkNew<vtkPropCollection> parts;
    actor_->GetActors(parts);
    parts->InitTraversal();
    while (vtkProp* part = parts->GetNextProp()) {
      if (auto* prop = vtkProp3D::SafeDownCast(part); prop && prop != actor_) parts_.push_back(prop);
    }
  }
  PlacementTransform* t = ownTransform();
  if (following_) {
    if (!t->follows(following_.get())) t->follow(following_, own_offset_, this);
  } else {
    t->fix(fixed_.matrix());
  }
  if (actor_->GetUserTransform() != t) actor_->SetUserTransform(t);
}

bool VisualElement::isOwnHolder(const vtkObjectBase* holder) const {
  if (holder == actor_.GetPointer()) return true;
  return std::find(parts_.begin(), parts_.end(), holder) != parts_.end();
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
  surfaceActor("SetMapper")->SetMapper(sourceMapper(source, scale));
}

void VisualElement::shapeSource(vtkActor* actor, vtkAlgorithm* source, double scale) {
  actor->SetMapper(sourceMapper(source, scale));
}

vtkSmartPointer<vtkPolyDataMapper> VisualElement::sourceMapper(vtkAlgorithm* source,
                                                               double scale) {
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
  return mapper;
}

}  // namespace pelmora

namespace pelmora {

void VisualElement::setShapeData(vtkPolyData* data, double scale) {
  PELMORA_ASSERT(data);
  requireMemory(kVtkBuildHeadroom);
  surfaceActor("SetMapper")->SetMapper(dataMapper(data, scale));
}

vtkSmartPointer<vtkPolyDataMapper> VisualElement::dataMapper(vtkPolyData* data, double scale) {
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
  return mapper;
}

}  // namespace pelmora
