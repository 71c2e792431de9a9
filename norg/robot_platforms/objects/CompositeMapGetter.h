#pragma once
// Reads the 2D maps of a connected device into one CompositeMap: the explore
// map as a grid layer, virtual walls and tracks as line layers, home dock,
// points of interest and landmarks as pose layers, the UWB / DBoW / marker /
// VSLAM maps as points and image-features layers, and the rectangle areas.
//
//   CompositeMapGetter getter(client, &CompositeMapGetter::defaultCallback());
//   boost::shared_ptr<CompositeMap> map = getter.getCompositeMap();  // empty when cancelled
//
// Each step is announced to the progress callback, which may cancel the fetch
// (noticed before every step and within one wait slice) and sets how long a
// request may take. A command the device does not support costs only its own
// layer; a request without a reply in time throws ConnectionTimeOutException,
// any other device failure its own SDK exception.
#include "norg/command/TarnwellAsyncClient.h"
#include "norg/robot_platforms/objects/CompositeMap.h"
#include "norg/robot_platforms/objects/CompositeMapFormat.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace norg::robot_platforms::objects {

// The usage a layer read from a map of `kind` carries ("pointsmap", "dbow",
// "marker", "vslam"); empty for a kind read otherwise.
std::string layerUsageOfKind(features::location_provider::MapKind kind);

class CompositeMapGetter {
public:
    // Progress, cancellation and the wait budget of one fetch. The base never
    // cancels, ignores the labels and grants each request `slices` waits of
    // `sliceMilliseconds`. Called only on the fetching thread.
    class ProgressCallbackBase {
    public:
        ProgressCallbackBase(int slices = 300, int sliceMilliseconds = 100)
            : _waitSlices(slices), _waitSliceMilliseconds(sliceMilliseconds)
        {
        }
        virtual ~ProgressCallbackBase() = default;
        virtual bool isCancelled() { return false; }
        virtual void getWaitBudget(int& slices, int& sliceMilliseconds)
        {
            slices = _waitSlices;
            sliceMilliseconds = _waitSliceMilliseconds;
        }
        virtual void onProgress(const std::string& label) { (void)label; }

    protected:
        int _waitSlices;
        int _waitSliceMilliseconds;
    };

    // The process-wide default: 300 slices of 100 ms, never cancels.
    static ProgressCallbackBase& defaultCallback();

    // callback: not owned, must outlive the getter; null means the default.
    CompositeMapGetter(boost::shared_ptr<detail::TarnwellAsyncClient> client, ProgressCallbackBase* callback);

    boost::shared_ptr<CompositeMap> getCompositeMap();

    // Entries of the last fetch left out because an earlier one had the same
    // name (home docks, landmarks), as "<layer usage>/<name>". A layer keys
    // its entries by name, so only the first of a repeated name can stay.
    const std::vector<std::string>& droppedEntries() const { return _dropped; }

private:
    enum class Outcome { Done, Unavailable, Cancelled };
    template <class T, class Method, class... Args>
    Outcome _request(T& out, Method method, const Args&... args);
    // Asks for cancellation, then announces the step.
    bool _beginStep(const char* label);

    boost::shared_ptr<detail::TarnwellAsyncClient> _client;
    ProgressCallbackBase* _callback;
    std::vector<std::string> _dropped;
};

} // namespace norg::robot_platforms::objects
