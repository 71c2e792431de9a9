/*
 * Builds coloured arrow meshes and groups three of them into an axis gizmo. Each arrow object has
 * the engine make a mesh, recolours its vertices and hands it to a private scene node, which draws
 * it buffer by buffer and releases it in the end. The gizmo then turns two of the arrows onto
 * their axes and adds all three as its children.
 */
#include "gui/objects/Axis3DObjects.h"

#include "gui/irr/Irrlicht.h"

#include "gui/objects/Object3DManager.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

namespace {

// Draws one engine mesh as it is; the mesh is made once and never replaced.
class ArrowSceneNode : public scene::IMeshSceneNode {
 public:
  // Takes over the caller's reference to the mesh without a grab, so the destructor's drop is the
  // one that balances its creation.
  ArrowSceneNode(scene::IMesh* mesh, scene::ISceneManager* mgr)
      : scene::IMeshSceneNode(nullptr, mgr, -1), mesh_(mesh) {}
  ~ArrowSceneNode() override {
    if (mesh_) mesh_->drop();
  }

  void OnRegisterSceneNode() override {
    if (IsVisible) SceneManager->registerNodeForRendering(this);
    ISceneNode::OnRegisterSceneNode();
  }
  void render() override {
    video::IVideoDriver* driver = SceneManager->getVideoDriver();
    if (!mesh_ || !driver) return;
    driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
    for (u32 i = 0; i < mesh_->getMeshBufferCount(); ++i) {
      scene::IMeshBuffer* mb = mesh_->getMeshBuffer(i);
      const video::SMaterial material = mb->getMaterial();
      driver->setMaterial(material);
      driver->drawMeshBuffer(mb);
    }
  }
  const core::aabbox3d<f32>& getBoundingBox() const override {
    static const core::aabbox3d<f32> empty;
    return mesh_ ? mesh_->getBoundingBox() : empty;
  }
  u32 getMaterialCount() const override { return mesh_ ? mesh_->getMeshBufferCount() : 0; }
  video::SMaterial& getMaterial(u32 i) override {
    if (mesh_ && i < mesh_->getMeshBufferCount()) return mesh_->getMeshBuffer(i)->getMaterial();
    // An index past the last mesh buffer, or a node without a mesh, falls back to the base class.
    return ISceneNode::getMaterial(i);
  }
  // Ignored on purpose of ownership: the node holds exactly one reference, to the mesh it was
  // constructed with.
  void setMesh(scene::IMesh*) override {}
  scene::IMesh* getMesh() override { return mesh_; }
  scene::IShadowVolumeSceneNode* addShadowVolumeSceneNode(const scene::IMesh*, s32, bool, f32) override {
    return nullptr;
  }
  void setReadOnlyMaterials(bool) override {}
  bool isReadOnlyMaterials() const override { return false; }

 private:
  scene::IMesh* mesh_;
};

}  // namespace

Arrow3DObject::Arrow3DObject(Object3DManager* manager, std::uint32_t colour) : Object3DBase(manager) {
  scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr;
  if (!smgr) return;
  scene::IMesh* mesh = smgr->getGeometryCreator()->createArrowMesh(4, 6, 1.0f, 0.8f, 0.02f, 0.06f,
                                                                   0xFFFFFFFF, 0xFFFFFFFF);
  if (!mesh) return;
  mesh->setMaterialFlag(video::EMF_LIGHTING, true);
  for (u32 b = 0; b < mesh->getMeshBufferCount(); ++b) {
    scene::IMeshBuffer* mb = mesh->getMeshBuffer(b);
    // Other vertex types have a different size, so stepping through them as S3DVertex would write
    // to the wrong places.
    if (mb->getVertexType() != video::EVT_STANDARD) continue;
    auto* v = static_cast<video::S3DVertex*>(mb->getVertices());
    for (u32 i = 0; i < mb->getVertexCount(); ++i) v[i].Color = video::SColor(colour);
  }
  // The mesh is not dropped here because its reference passes to the node.
  adoptSceneNode(new ArrowSceneNode(mesh, smgr));
}

Axis3DContainer::Axis3DContainer(Object3DManager* manager) : Object3DContainer(manager) {
  struct Axis {
    std::uint32_t colour;
    float yaw, pitch, roll;
    bool rotate;
  };
  // Angles are degrees in the device frame. Pitch 90 carries +z (0, 0, 1) to (sin 90, 0, cos 90) =
  // +x; roll -90 carries it to (0, -sin -90, cos -90) = +y.
  static constexpr Axis kAxes[] = {
      {0x00FF0000, 0, 90, 0, true},   // x: +z turned about y
      {0x0000FF00, 0, 0, -90, true},  // y: +z turned about x
      {0x000000FF, 0, 0, 0, false},   // z: as made
  };
  for (const auto& a : kAxes) {
    auto arrow = std::make_shared<Arrow3DObject>(manager, a.colour);
    if (a.rotate) arrow->setRotationDegrees(a.yaw, a.pitch, a.roll);
    addChild(arrow);
  }
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
