/*
 * Draws one textured rectangle of the ground plane and manages the image and texture behind it.
 * The constructor calls setRect, which creates the mesh once and afterwards only moves its
 * corners. The texture comes separately through allocateTexture, which also binds it to the mesh
 * materials, so a panel has geometry before it has pixels. Mesh, image and texture are reference
 * counted, and a clone shares the last two with its source. The wrapper object at the end creates
 * such a node and gives typed access to it.
 */
#include "gui/objects/BitmapPanelSceneNode.h"

#include <cstdio>

#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/Object3DManager.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

BitmapPanelSceneNode::BitmapPanelSceneNode(scene::ISceneNode* parent, scene::ISceneManager* mgr, s32 id)
    : scene::IMeshSceneNode(parent, mgr, id) {
  // A placeholder 200 x 200 centred on the origin; the call also creates the mesh, which the other
  // methods rely on.
  setRect(-100, -100, 200, 200);
}

BitmapPanelSceneNode::~BitmapPanelSceneNode() {
  if (mesh_) mesh_->drop();
  releaseTexture();
}

void BitmapPanelSceneNode::releaseTexture() {
  if (texture_) {
    // Two references are given up: removeTexture ends the driver's, and the drop below ends the
    // one grabbed in allocateTexture or clone.
    if (video::IVideoDriver* driver = SceneManager ? SceneManager->getVideoDriver() : nullptr)
      driver->removeTexture(texture_);
    texture_->drop();
    texture_ = nullptr;
  }
  if (image_) {
    image_->drop();
    image_ = nullptr;
  }
}

void BitmapPanelSceneNode::applyTextureToMaterials() {
  if (!mesh_) return;
  for (u32 i = 0; i < mesh_->getMeshBufferCount(); ++i) {
    video::SMaterial& m = mesh_->getMeshBuffer(i)->getMaterial();
    // The texture is still null when setRect calls this during construction; allocateTexture calls
    // it again once there is one.
    m.setTexture(0, texture_);
    m.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
  }
}

void BitmapPanelSceneNode::setRect(f32 x, f32 y, f32 w, f32 h) {
  // The mesh is created on the first call only. Later calls rewrite its vertices, so the materials
  // and the bound texture survive a change of rectangle.
  if (!mesh_ && SceneManager) {
    mesh_ = SceneManager->getGeometryCreator()->createPlaneMesh(core::dimension2df(w, h),
                                                                core::dimension2du(1, 1), nullptr,
                                                                core::dimension2df(1.f, 1.f));
    if (mesh_) {
      mesh_->setMaterialFlag(video::EMF_ANTI_ALIASING, false);
      mesh_->setMaterialFlag(video::EMF_LIGHTING, false);
      mesh_->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);  // the corners below face down
      mesh_->setMaterialFlag(video::EMF_BILINEAR_FILTER, false);
      applyTextureToMaterials();
    }
  }
  rect_ = {w, h, x, y};
  if (!mesh_ || mesh_->getMeshBufferCount() == 0) return;
  scene::IMeshBuffer* mb = mesh_->getMeshBuffer(0);
  if (mb->getVertexType() != video::EVT_STANDARD || mb->getVertexCount() < 4) return;
  auto* v = static_cast<video::S3DVertex*>(mb->getVertices());
  // Device y goes into engine z, and height 0 into engine y. setRect(2, 3, 4, 5) gives (2, 0, 8),
  // (2, 0, 3), (6, 0, 8), (6, 0, 3). The texture coordinates stay as the geometry creator made
  // them, so this vertex order decides which corner shows texel (0, 0).
  v[0].Pos.set(x, 0, y + h);
  v[1].Pos.set(x, 0, y);
  v[2].Pos.set(x + w, 0, y + h);
  v[3].Pos.set(x + w, 0, y);
  // Tells the engine that any hardware copy of the buffer is out of date.
  mesh_->setDirty(scene::EBT_VERTEX_AND_INDEX);
  core::aabbox3df box;
  for (u32 i = 0; i < mesh_->getMeshBufferCount(); ++i) {
    scene::IMeshBuffer* b = mesh_->getMeshBuffer(i);
    b->recalculateBoundingBox();
    // Starts from the first buffer's box, because a default box spans -1 to 1 and would enlarge
    // the result.
    if (i == 0) box = b->getBoundingBox();
    else box.addInternalBox(b->getBoundingBox());
  }
  mesh_->setBoundingBox(box);
}

bool BitmapPanelSceneNode::allocateTexture() {
  // A matching texture is kept with its pixels, so repeated calls do not wipe the tile.
  if (texture_ && image_ && image_->getDimension() == core::dimension2du(kTextureSize, kTextureSize) &&
      image_->getColorFormat() == video::ECF_A8R8G8B8)
    return true;
  // Materials hold plain texture pointers without a reference, so they are cleared before the
  // texture is released.
  if (texture_ && mesh_) {
    for (u32 i = 0; i < mesh_->getMeshBufferCount(); ++i) mesh_->getMeshBuffer(i)->getMaterial().setTexture(0, nullptr);
  }
  releaseTexture();
  video::IVideoDriver* driver = SceneManager ? SceneManager->getVideoDriver() : nullptr;
  if (!driver) return false;
  image_ = driver->createImage(video::ECF_A8R8G8B8, core::dimension2du(kTextureSize, kTextureSize));
  if (!image_) return false;
  image_->fill(video::SColor(0));
  char name[64];
  // The node's address keeps the names of live panels apart.
  std::snprintf(name, sizeof name, "bitmap_texture_%p", static_cast<void*>(this));
  texture_ = driver->addTexture(name, image_);
  // The image stays behind on this path; the next call fails the test at the top, releases it and
  // starts again.
  if (!texture_) return false;
  // addTexture leaves its reference with the driver, so the panel takes its own to match the drop
  // in releaseTexture.
  texture_->grab();
  applyTextureToMaterials();
  return true;
}

void BitmapPanelSceneNode::OnRegisterSceneNode() {
  if (IsVisible) {
    // The transparent pass runs after the solid ones, so the alpha blends over what is already
    // drawn.
    SceneManager->registerNodeForRendering(this, scene::ESNRP_TRANSPARENT);
    ISceneNode::OnRegisterSceneNode();
  }
}

void BitmapPanelSceneNode::render() {
  video::IVideoDriver* driver = SceneManager->getVideoDriver();
  if (!driver || !mesh_ || mesh_->getMeshBufferCount() == 0) return;
  scene::IMeshBuffer* mb = mesh_->getMeshBuffer(0);
  driver->setTransform(video::ETS_WORLD, AbsoluteTransformation);
  // Works on a copy, so forcing the blend type leaves the mesh's stored material alone.
  video::SMaterial material = mb->getMaterial();
  material.MaterialType = video::EMT_TRANSPARENT_ALPHA_CHANNEL;
  driver->setMaterial(material);
  driver->drawMeshBuffer(mb);
}

const core::aabbox3d<f32>& BitmapPanelSceneNode::getBoundingBox() const {
  static const core::aabbox3d<f32> empty(0, 0, 0, 0, 0, 0);
  return mesh_ && mesh_->getMeshBufferCount() ? mesh_->getMeshBuffer(0)->getBoundingBox() : empty;
}

video::SMaterial& BitmapPanelSceneNode::getMaterial(u32 i) {
  if (mesh_ && mesh_->getMeshBufferCount()) return mesh_->getMeshBuffer(0)->getMaterial();
  return ISceneNode::getMaterial(i);
}

// The copy gets its own mesh but shares image and texture, taking one more reference to each, so
// pixels painted through one panel belong to both.
scene::ISceneNode* BitmapPanelSceneNode::clone(scene::ISceneNode* newParent, scene::ISceneManager* newManager) {
  if (!newParent) newParent = Parent;
  if (!newManager) newManager = SceneManager;
  auto* node = new BitmapPanelSceneNode(newParent, newManager, ID);
  node->cloneMembers(this, newManager);
  node->setRect(rect_.x, rect_.y, rect_.width, rect_.height);
  if (texture_) {
    node->texture_ = texture_;
    texture_->grab();
  }
  if (image_) {
    node->image_ = image_;
    image_->grab();
  }
  if (node->mesh_ && mesh_ && mesh_->getMeshBufferCount() && node->mesh_->getMeshBufferCount())
    node->mesh_->getMeshBuffer(0)->getMaterial() = mesh_->getMeshBuffer(0)->getMaterial();
  // With a parent, the parent's reference keeps the node alive; without one, the caller receives
  // the creation reference and must drop it.
  if (newParent) node->drop();
  return node;
}

BitmapPannel3DObject::BitmapPannel3DObject(Object3DManager* manager) : Object3DBase(manager) {
  if (scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr)
    adoptSceneNode(new BitmapPanelSceneNode(nullptr, smgr, -1));
}

BitmapPanelSceneNode* BitmapPannel3DObject::panel() const {
  // The cast holds because the constructor adopts no other node type.
  return static_cast<BitmapPanelSceneNode*>(getSceneNode());
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
