#pragma once
// The scene the front end makes for a client unless told otherwise.

#include <memory>

namespace qz::varnelcore::tools::remote::gui {

class IrrVisualFrontEndImpl;
class RemoteClient;
class SceneBase;

// The main scene (3D objects, windows, toolbars, the command-line connect).
std::shared_ptr<SceneBase> makeDefaultScene(const std::shared_ptr<RemoteClient>& client,
                                            IrrVisualFrontEndImpl& frontEnd);

}  // namespace qz::varnelcore::tools::remote::gui
