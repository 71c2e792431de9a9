#include "remote/client/VarnelRemoteClientImpl.h"

#include "remote/controller/StdControllerImpl.h"
#include "remote/provider/DataProviderInner.h"

namespace qz::varnelcore::tools::remote {

VarnelRemoteClientImpl::VarnelRemoteClientImpl(VarnelRemoteClientListener* listener,
                                               const LIDAR2DComapManagerFactory& comapFactory)
    : _listener(listener ? listener : NullListener::instance()) {
    auto provider = std::make_shared<DataProviderInner>(_listener, comapFactory);
    _dataProvider = provider;
    _controller = std::make_shared<StdControllerImpl>(this, provider.get());
}

VarnelRemoteClientImpl::~VarnelRemoteClientImpl() {
    // Every subscription is withdrawn and every querying thread has ended
    // before the provider, which their callbacks write to, goes.
    _controller->disconnect();
    _controller.reset();
    _dataProvider.reset();
}

Controller* VarnelRemoteClientImpl::getController() { return _controller.get(); }
DataProvider* VarnelRemoteClientImpl::getDataProvider() { return _dataProvider.get(); }

}  // namespace qz::varnelcore::tools::remote
