#pragma once
// The one object through which the program reaches a device: the data
// provider (everything received), the controller (connection and commands)
// and the listener that received data is pushed to as it arrives.
#include "remote/client/VarnelRemoteClientListener.h"

namespace qz::varnelcore::tools::remote {

class Controller;
class DataProvider;

class VarnelRemoteClient {
public:
    virtual ~VarnelRemoteClient() = default;
    // None of the three is ever null; no lock is taken.
    virtual Controller* getController() = 0;
    virtual DataProvider* getDataProvider() = 0;
    virtual VarnelRemoteClientListener* getListener() = 0;
};

}  // namespace qz::varnelcore::tools::remote
