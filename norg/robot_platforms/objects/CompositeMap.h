#pragma once
// The device's 2D map as one object: metadata for the whole map and an
// ordered list of typed layers, each with metadata of its own. The layer's
// metadata is what the composite map file carries; the few members that
// mirror entries (name, usage, type, grid geometry, feature type, id) are
// kept in step by the setters.
#include "norg/core/CoreTypes.h"
#include "norg/features/artifact_provider/RectangleArea.h"
#include "norg/features/location_provider/MapRecords.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace norg::robot_platforms::objects {

using core::Location;
using core::Metadata;
using core::Pose;
using core::PoseEntry;
using features::artifact_provider::RectangleArea;
using features::location_provider::ImageFeaturesObservation;
using features::location_provider::PointPDF;

struct LineEntry {
    std::string name;  // equals its key in the layer
    Location start;    // x, y used
    Location end;
    Metadata metadata;
};

struct PolygonArea {
    std::uint32_t id = 0;
    std::uint8_t pointCount = 0;  // must equal points.size() to be written
    std::deque<Location> points;  // x, y used
    Metadata metadata;
};

class MapLayer {
public:
    MapLayer() = default;
    MapLayer(const MapLayer&) = delete;
    MapLayer& operator=(const MapLayer&) = delete;
    virtual ~MapLayer();
    // Empties the layer's content, then its metadata, name, usage and type.
    virtual void clear();

    void setName(const std::string& name);
    void setUsage(const std::string& usage);
    void setType(const std::string& type);
    const std::string& name() const { return _name; }
    const std::string& usage() const { return _usage; }
    const std::string& type() const { return _type; }
    Metadata& metadata() { return _metadata; }
    const Metadata& metadata() const { return _metadata; }

protected:
    Metadata _metadata;
    std::string _name;
    std::string _usage;
    std::string _type;
};

class GridMapLayer : public MapLayer {
public:
    void clear() override;
    void setOrigin(const Location& origin);
    void setDimension(std::int32_t width, std::int32_t height);
    void setResolution(float x, float y);
    const Location& origin() const { return _origin; }
    std::int32_t width() const { return _width; }
    std::int32_t height() const { return _height; }
    float resolutionX() const { return _resolutionX; }
    float resolutionY() const { return _resolutionY; }
    std::vector<std::uint8_t>& cells() { return _cells; }
    const std::vector<std::uint8_t>& cells() const { return _cells; }

private:
    Location _origin;
    std::int32_t _width = 0, _height = 0;
    float _resolutionX = 0, _resolutionY = 0;
    std::vector<std::uint8_t> _cells;
};

class LineMapLayer : public MapLayer {
public:
    void clear() override;
    std::map<std::string, LineEntry>& lines() { return _lines; }
    const std::map<std::string, LineEntry>& lines() const { return _lines; }

private:
    std::map<std::string, LineEntry> _lines;
};

class PoseMapLayer : public MapLayer {
public:
    void clear() override;
    std::map<std::string, PoseEntry>& poses() { return _poses; }
    const std::map<std::string, PoseEntry>& poses() const { return _poses; }

private:
    std::map<std::string, PoseEntry> _poses;
};

class PointsMapLayer : public MapLayer {
public:
    void clear() override;
    std::vector<PointPDF>& points() { return _points; }
    const std::vector<PointPDF>& points() const { return _points; }

private:
    std::vector<PointPDF> _points;
};

class ImageFeaturesMapLayer : public MapLayer {
public:
    ImageFeaturesMapLayer() { setFeatureType(0); }
    void clear() override;  // the feature type member stays
    void setFeatureType(std::int32_t type);
    std::int32_t featureType() const { return _featureType; }
    std::vector<ImageFeaturesObservation>& observations() { return _observations; }
    const std::vector<ImageFeaturesObservation>& observations() const { return _observations; }

private:
    std::vector<ImageFeaturesObservation> _observations;
    std::int32_t _featureType = 0;
};

class RectangleAreaMapLayer : public MapLayer {
public:
    RectangleAreaMapLayer();
    void clear() override;  // the id member stays
    void setId(const std::string& id);
    const std::string& id() const { return _id; }
    std::vector<RectangleArea>& areas() { return _areas; }
    const std::vector<RectangleArea>& areas() const { return _areas; }

private:
    std::vector<RectangleArea> _areas;
    std::string _id;
};

class PolygonAreaMapLayer : public MapLayer {
public:
    void clear() override;
    std::vector<PolygonArea>& areas() { return _areas; }
    const std::vector<PolygonArea>& areas() const { return _areas; }

private:
    std::vector<PolygonArea> _areas;
};

// A section of a kind this system does not interpret, kept byte for byte.
class UnknownMapLayer : public MapLayer {
public:
    void clear() override;
    std::vector<std::uint8_t>& body() { return _body; }
    const std::vector<std::uint8_t>& body() const { return _body; }

private:
    std::vector<std::uint8_t> _body;
};

struct CompositeMap {
    Metadata metadata;
    std::vector<boost::shared_ptr<MapLayer>> layers;  // never null, in file order

    // The "default" entry (even empty) names the layer group the upload selects.
    bool hasDefault() const { return metadata.count("default") != 0; }
};

// Text forms of numbers in metadata: doubles as "%.17g", floats as "%.9g",
// "nan"/"-nan" by the sign bit, "inf"/"-inf".
std::string doubleToText(double value);
std::string floatToText(float value);

// Typed metadata reads. A present but malformed value (not a number, out of
// range, empty) throws boost::bad_lexical_cast.
bool getMetadataDouble(const Metadata& metadata, const std::string& key, double& out);  // missing: out unchanged
bool getMetadataFloat(const Metadata& metadata, const std::string& key, float& out);    // missing: out unchanged
bool getMetadataInt(const Metadata& metadata, const std::string& key, std::int32_t& out, std::int32_t fallback);
// Optional sign and digits as an unsigned 64-bit value; "-" negates modulo 2^64.
bool getMetadataCount(const Metadata& metadata, const std::string& key, std::uint64_t& out);
// The value parsed as JSON and read as an int; false (never a throw) otherwise.
bool getMetadataJsonInt(const Metadata& metadata, const std::string& key, std::int32_t& out);

}  // namespace norg::robot_platforms::objects
