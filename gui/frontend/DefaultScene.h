#pragma once
// The scene the front end makes for a client unless told otherwise.

#include <memory>

namespace qz::varnelcore::tools::remote::gui {

class IrrVisualFrontEndImpl;
class RemoteClient;
class SceneBase;

// SEAM: the main scene (3D objects, windows, toolbars, connect) replaces the
// start scene here once it is part of the build.
std::shared_ptr<SceneBase> makeDefaultScene(const std::shared_ptr<RemoteClient>& client,
                                            IrrVisualFrontEndImpl& frontEnd);

}  // namespace qz::varnelcore::tools::remote::gui
