#pragma once

namespace irr::scene {
class ISceneManager;
}

namespace norg::robot_platforms::tarnwell::gui::obj {

// What scene objects need of the front end: the engine's scene manager.
class Object3DManager {
 public:
  virtual ~Object3DManager() = default;
  // Null while no engine device exists.
  virtual irr::scene::ISceneManager* getSceneManager() = 0;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj
