// The data provider's way to build the comap manager over its store.
#include "mapping/comap/LIDAR2DComapManagerImpl.h"
#include "remote/provider/DataProvider.h"

namespace qz::varnelcore::tools::remote {

LIDAR2DComapManagerFactory LIDAR2DComapManagerImpl::factory()
{
    return [](DataProvider& provider) -> std::unique_ptr<LIDAR2DComapManager> {
        MapObjectStore* store = provider.getMapObjectStore();
        if (!store)
            return nullptr;
        auto manager = std::make_unique<LIDAR2DComapManagerImpl>(*store);
        manager->startMonitor();
        return manager;
    };
}

}  // namespace qz::varnelcore::tools::remote
