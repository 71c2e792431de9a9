#pragma once
// Pieces of the main-scene window tests that run without a device: a remote
// client whose controller never connects and whose data provider stays empty,
// and a popup that is never drawn (it keeps the modal connection window, which
// opens at start without a target, out of the way of the clicks).

#include "gui/windows/UIWindow.h"
#include "remote/client/VarnelRemoteClient.h"
#include "remote/provider/DataProviderInner.h"
#include "tests/support/IdleController.h"

namespace varnel::test {

class NoDeviceRemote : public qz::varnelcore::tools::remote::VarnelRemoteClient {
 public:
  qz::varnelcore::tools::remote::Controller* getController() override { return &controller; }
  qz::varnelcore::tools::remote::DataProvider* getDataProvider() override { return &provider; }
  qz::varnelcore::tools::remote::VarnelRemoteClientListener* getListener() override { return nullptr; }
  IdleController controller;
  qz::varnelcore::tools::remote::DataProviderInner provider;
};

struct InertPopup : norg::robot_platforms::tarnwell::gui::ui::UIPopupWindow {
  void render() override {}
};

}  // namespace varnel::test
