#pragma once

#include "gui/objects/Object3DBase.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class BitmapPanelSceneNode;

// The scene object of one map tile; its node is a BitmapPanelSceneNode.
class BitmapPannel3DObject : public Object3DBase {
 public:
  explicit BitmapPannel3DObject(Object3DManager* manager);
  // Null without an engine.
  BitmapPanelSceneNode* panel() const;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj
