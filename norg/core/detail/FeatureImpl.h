#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>

#include <string>
#include <vector>

namespace norg::core::detail {

// Properties a feature reports; no feature of the device has any.
using FeatureProperties = std::vector<std::string>;

// Base of every feature implementation; always owned by boost::shared_ptr so
// that shared_from_this works inside it. Each kind of feature adds its own
// operations in an intermediate interface below this one.
class FeatureImpl : public boost::enable_shared_from_this<FeatureImpl>, private boost::noncopyable {
public:
    virtual ~FeatureImpl() = default;

    // Dotted feature name and one-line description.
    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual FeatureProperties getProperties() const { return {}; }
    virtual bool isAvailable() const { return true; }
    // Stops the feature's background work (if any) ahead of its release.
    virtual bool shutdown() { return true; }
};

} // namespace norg::core::detail
