#include "gui/objects/CameraPose3DObject.h"

#include "gui/irr/Irrlicht.h"

#include "gui/objects/AxisSwap.h"
#include "gui/objects/Object3DManager.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

using namespace irr;

namespace {

// Optical frame (x right, y down, z forward) to body frame (x forward, y
// left, z up), as an engine matrix.
core::matrix4 opticalToBody() {
  core::matrix4 q;
  q.makeIdentity();
  // Column c of the rotation is the body direction of optical axis c; the
  // engine keeps (row, column) of the math matrix at M[column * 4 + row].
  const float cols[3][3] = {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) q[c * 4 + r] = cols[c][r];
  return q;
}

scene::SMesh* makePyramid(float a, video::SColor colour) {
  const core::vector3df apex(0, 0, 0);
  const core::vector3df p1(a, -0.75f * a, 0.6f * a), p2(a, 0.75f * a, 0.6f * a);
  const core::vector3df p3(-a, -0.75f * a, 0.6f * a), p4(-a, 0.75f * a, 0.6f * a);
  const core::vector3df tris[6][3] = {{apex, p1, p2}, {apex, p3, p1}, {apex, p4, p3},
                                      {apex, p2, p4}, {p2, p1, p4},   {p4, p1, p3}};
  auto* buffer = new scene::SMeshBuffer();
  for (const auto& tri : tris) {
    core::vector3df v[3];
    for (int i = 0; i < 3; ++i) v[i] = core::vector3df(tri[i].X, tri[i].Z, tri[i].Y);  // to engine axes
    const core::vector3df normal = core::triangle3df(v[0], v[1], v[2]).getNormal().normalize();
    for (int i = 0; i < 3; ++i) {
      buffer->Indices.push_back(static_cast<u16>(buffer->Vertices.size()));
      buffer->Vertices.push_back(video::S3DVertex(v[i], normal, colour, core::vector2df(0, 0)));
    }
  }
  buffer->recalculateBoundingBox();
  auto* mesh = new scene::SMesh();
  mesh->addMeshBuffer(buffer);
  buffer->drop();
  mesh->recalculateBoundingBox();
  return mesh;
}

}  // namespace

CameraPose3DObject::CameraPose3DObject(Object3DManager* manager, float size) : Object3DBase(manager) {
  scene::ISceneManager* smgr = manager ? manager->getSceneManager() : nullptr;
  if (!smgr) return;
  scene::SMesh* mesh = makePyramid(size, video::SColor(drawColor));
  adoptAttachedSceneNode(smgr->addMeshSceneNode(mesh, nullptr, -1));
  mesh->drop();
}

void CameraPose3DObject::setPose(const DevicePose& p) {
  scene::ISceneNode* node = getSceneNode();
  if (!node) return;
  markDirty();
  core::matrix4 t;
  t.setRotationRadians(core::vector3df(static_cast<f32>(p.roll), static_cast<f32>(p.pitch), static_cast<f32>(p.yaw)));
  t.setTranslation(core::vector3df(static_cast<f32>(p.x), static_cast<f32>(p.y), static_cast<f32>(p.z)));
  core::matrix4 w = t * opticalToBody();
  swapYZ(w);
  node->setRotation(w.getRotationDegrees());
  node->setPosition(w.getTranslation());
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
