#pragma once

#include "norg/core/detail/FeatureImpl.h"
#include "norg/system/ObjectHandle.h"

#include <boost/pointer_cast.hpp>

#include <stdexcept>

namespace norg::core {

// Public handle of a feature. Handles of particular features derive from it
// and reach their own interface through implAs<>().
class Feature : public norg::system::ObjectHandle<Feature, detail::FeatureImpl> {
public:
    using ObjectHandle::ObjectHandle;

    std::string getName() const { return impl().getName(); }
    std::string getDescription() const { return impl().getDescription(); }
    detail::FeatureProperties getProperties() const { return impl().getProperties(); }
    bool isAvailable() const { return impl().isAvailable(); }
    bool shutdown() const { return impl().shutdown(); }

    // The implementation as the given interface; empty when it is not one.
    template <class T>
    boost::shared_ptr<T> implAs() const
    {
        return boost::dynamic_pointer_cast<T>(_impl);
    }

    // The implementation as the interface a handle method needs, held for the
    // length of the call. A handle built over another feature's implementation
    // (or over none) throws std::logic_error instead of calling through a
    // pointer of the wrong kind.
    template <class T>
    boost::shared_ptr<T> requireImpl() const
    {
        if (!_impl)
            throw std::logic_error("empty handle");
        boost::shared_ptr<T> typed = boost::dynamic_pointer_cast<T>(_impl);
        if (!typed)
            throw std::logic_error("handle over another feature: " + _impl->getName());
        return typed;
    }
};

} // namespace norg::core
