#pragma once
// The remote client.
//
//   VarnelRemoteClientImpl client(&myListener);   // or nullptr: the NullListener
//   client.getController()->connect({{"tcp", "127.0.0.1", 7447}});
//   client.getDataProvider()->getCurrentPose(pose);
//
// Discovery runs from construction on (unless VARNEL_SCOUTING=off).
// Destruction disconnects (pending commands get 6, threads end, the session
// closes) before the data provider goes, so no callback outlives its target.
// The listener is not owned and must outlive the client.
#include "mapping/comap/LIDAR2DComapManager.h"
#include "remote/client/VarnelRemoteClient.h"

#include <memory>

namespace qz::varnelcore::tools::remote {

class StdControllerImpl;
class DataProviderInner;

class VarnelRemoteClientImpl : public VarnelRemoteClient {
public:
    // comapFactory: makes the provider's 2D map manager (empty: the provider's default).
    explicit VarnelRemoteClientImpl(VarnelRemoteClientListener* listener = nullptr,
                                    const LIDAR2DComapManagerFactory& comapFactory = {});
    ~VarnelRemoteClientImpl() override;
    VarnelRemoteClientImpl(const VarnelRemoteClientImpl&) = delete;
    VarnelRemoteClientImpl& operator=(const VarnelRemoteClientImpl&) = delete;

    Controller* getController() override;
    DataProvider* getDataProvider() override;
    VarnelRemoteClientListener* getListener() override { return _listener; }

private:
    std::shared_ptr<Controller> _controller;
    std::shared_ptr<DataProvider> _dataProvider;
    VarnelRemoteClientListener* _listener;
};

}  // namespace qz::varnelcore::tools::remote
