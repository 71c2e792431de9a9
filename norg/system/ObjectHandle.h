#pragma once

#include <boost/shared_ptr.hpp>

#include <stdexcept>

namespace norg::system {

// Base of the SDK's public handle classes: a value holding one shared
// implementation. Copies share the implementation; an empty handle holds
// none. Handle is the deriving class, Impl its implementation interface.
template <class Handle, class Impl>
class ObjectHandle {
public:
    ObjectHandle() = default;
    ObjectHandle(boost::shared_ptr<Impl> impl) : _impl(std::move(impl)) {}

    bool isEmpty() const { return !_impl; }
    explicit operator bool() const { return static_cast<bool>(_impl); }
    const boost::shared_ptr<Impl>& getImpl() const { return _impl; }

protected:
    // The implementation; an empty handle fails with std::logic_error rather
    // than dereferencing nothing.
    Impl& impl() const
    {
        if (!_impl)
            throw std::logic_error("empty handle");
        return *_impl;
    }

    boost::shared_ptr<Impl> _impl;
};

} // namespace norg::system
