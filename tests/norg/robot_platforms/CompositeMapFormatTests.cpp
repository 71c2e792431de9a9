// The composite map format: round trips of every layer kind, the reader's
// and the writer's error names, the earlier forms and bounded input.
#include "norg/core/io/MemoryReadStream.h"
#include "norg/core/io/MemoryWriteStream.h"
#include "norg/robot_platforms/objects/CompositeMapReader.h"
#include "norg/robot_platforms/objects/CompositeMapWriter.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace norg::robot_platforms::objects;
using norg::features::artifact_provider::ArtifactUsage;
using norg::system::io::IStream;
using norg::system::io::MemoryReadStream;
using norg::system::io::MemoryWriteStream;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Little-endian bytes of the format, built by hand.
struct B {
    Bytes b;
    // Appends the value's bytes as they lie in memory, which is the format's order on a
    // little-endian machine. The type decides the width, so put(1) would write the four bytes of
    // an int; the named methods below fix the width.
    template <typename T>
    B& put(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
        return *this;
    }
    B& u8(std::uint8_t v) { return put(v); }
    B& u16(std::uint16_t v) { return put(v); }
    B& u32(std::uint32_t v) { return put(v); }
    B& f32(float v) { return put(v); }
    // A u16 length and then the characters, without a terminator: "ab" becomes 02 00 61 62. The
    // cast cuts a length above 65535, so longer strings must not be built here.
    B& str(const std::string& s) {
        u16(std::uint16_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A u16 entry count, then each key and value as strings; {{"a","b"}} takes 2 + 3 + 3 = 8
    // bytes. A list of pairs instead of a map keeps the given order and lets a test write the same
    // key twice.
    B& meta(const std::vector<std::pair<std::string, std::string>>& entries) {
        u16(std::uint16_t(entries.size()));
        for (const auto& [k, v] : entries) str(k).str(v);
        return *this;
    }
    B& raw(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The size in front counts itself, the metadata and the body: {{"a","b"}} with an empty body gives
// 4 + 8 + 0 = 12.
Bytes section(const Entries& metadata, const Bytes& body) {
    const Bytes m = B().meta(metadata).b;
    return B().u32(std::uint32_t(4 + m.size() + body.size())).raw(m).raw(body).b;
}

// The fixed header is 16 bytes: the signature at 0, the header size at 4, three versions at 6, 8
// and 10, and the section count at 12. The metadata starts at 16 and counts towards the header
// size, and with no entries its 2-byte count makes the first section start at 18. The tests below
// patch bytes by these offsets. headerSizeDelta makes the stored size wrong on purpose.
Bytes file(const std::vector<Bytes>& sections, const Entries& metadata = {}, std::uint16_t version = 1,
           int headerSizeDelta = 0) {
    const Bytes m = B().meta(metadata).b;
    B f;
    f.b = {'C', 'V', 'C', 'M'};
    f.u16(std::uint16_t(16 + m.size() + headerSizeDelta)).u16(version).u16(version).u16(version);
    f.u32(std::uint32_t(sections.size())).raw(m);
    for (const auto& s : sections) f.raw(s);
    return f.b;
}

// Uses the throwing writer, so an unexpected error ends the test as an exception instead of
// returning half a file.
Bytes write(const CompositeMap& map) {
    MemoryWriteStream out;
    CompositeMapWriterImpl().saveToStream(out, map);
    return out.bytes();
}

boost::shared_ptr<CompositeMap> read(const Bytes& bytes) {
    MemoryReadStream in(bytes);
    return CompositeMapReaderImpl().loadFromStream(in);
}

// The error name a read fails with ("" when it reads).
std::string readError(const Bytes& bytes) {
    // Only the format's own exception becomes a name. Another exception, such as a failed
    // allocation, leaves this function and fails the test, which the test of huge sizes relies on.
    try {
        read(bytes);
        return "";
    } catch (const CompositeMapException& e) {
        return e.message();
    }
}

// Writes to the given stream, or to a memory stream of its own when there is none, and returns the
// error name, "" on success.
std::string writeError(const CompositeMap& map, IStream* stream = nullptr) {
    MemoryWriteStream out;
    try {
        CompositeMapWriterImpl().saveToStream(stream ? *stream : out, map);
        return "";
    } catch (const CompositeMapException& e) {
        return e.message();
    }
}

// Every field of a map as text, for field-by-field comparison.
std::string dump(const CompositeMap& map) {
    // The type, name, usage and counts are written along with the values, so that maps differing
    // just in the place of a value do not give the same text. Each layer starts a new line, which
    // the round trip test uses to report the layer that differs.
    std::ostringstream o;
    auto meta = [&o](const Metadata& m) {
        o << "{";
        for (const auto& [k, v] : m) o << k << "=" << v << ";";
        o << "}";
    };
    auto num = [&o](double v) { o << doubleToText(v) << ","; };
    meta(map.metadata);
    for (const auto& l : map.layers) {
        o << "\n[" << l->name() << "|" << l->usage() << "|" << l->type() << "]";
        meta(l->metadata());
        // The class of the object selects the branch, not its type text, so a layer read back as
        // the wrong class gives a different dump.
        if (auto g = dynamic_cast<const GridMapLayer*>(l.get())) {
            num(g->origin().x), num(g->origin().y), num(g->width()), num(g->height()), num(g->resolutionX()),
                num(g->resolutionY());
            // The cell count comes before the raw cells, so a grid cut short shows even when the
            // missing cells would print as nothing.
            o << Bytes(g->cells()).size() << ":" << std::string(g->cells().begin(), g->cells().end());
        } else if (auto li = dynamic_cast<const LineMapLayer*>(l.get())) {
            for (const auto& [k, e] : li->lines()) {
                o << k << "/" << e.name << ":";
                num(e.start.x), num(e.start.y), num(e.end.x), num(e.end.y);
                meta(e.metadata);
            }
        } else if (auto p = dynamic_cast<const PoseMapLayer*>(l.get())) {
            for (const auto& [k, e] : p->poses()) {
                // The number of tags is printed too, because joining them with commas would not
                // tell {"a,b"} from {"a","b"}.
                o << k << "/" << e.name << ":" << e.tags.size() << ":";
                for (const auto& t : e.tags) o << t << ",";
                num(e.pose.x), num(e.pose.y), num(e.pose.z), num(e.pose.yaw), num(e.pose.pitch), num(e.pose.roll);
                o << int(e.flags);
                meta(e.metadata);
            }
        } else if (auto pts = dynamic_cast<const PointsMapLayer*>(l.get())) {
            for (const auto& e : pts->points()) {
                o << e.id << ":";
                num(e.location.x), num(e.location.y), num(e.location.z), num(e.circularErrorProbability);
                for (const auto& t : e.tags) o << t << ",";
            }
        } else if (auto f = dynamic_cast<const ImageFeaturesMapLayer*>(l.get())) {
            o << "ft" << f->featureType();
            for (const auto& e : f->observations()) {
                o << e.id << ":";
                for (double v : {e.cameraPose.x, e.cameraPose.y, e.cameraPose.z, e.cameraPose.yaw, e.cameraPose.pitch,
                                 e.cameraPose.roll})
                    num(v);
                o << std::string(e.features.begin(), e.features.end());
            }
        } else if (auto r = dynamic_cast<const RectangleAreaMapLayer*>(l.get())) {
            o << "id" << r->id();
            for (const auto& a : r->areas()) {
                o << a.id << ":";
                // The bounding box is compared besides the five stored values, although the file
                // does not hold it, so the reader must arrive at the same box as the shape built
                // in memory.
                for (float v : {a.shape.sx, a.shape.sy, a.shape.ex, a.shape.ey, a.shape.halfwidth,
                                a.shape.boundingBox.x, a.shape.boundingBox.width})
                    num(v);
                o << int(a.usage);
                meta(a.metadata);
            }
        } else if (auto pa = dynamic_cast<const PolygonAreaMapLayer*>(l.get())) {
            for (const auto& a : pa->areas()) {
                o << a.id << ":" << int(a.pointCount) << ":";
                for (const auto& pt : a.points) num(pt.x), num(pt.y), num(pt.z);
                meta(a.metadata);
            }
        } else if (auto u = dynamic_cast<const UnknownMapLayer*>(l.get())) {
            o << "unknown" << std::string(u->body().begin(), u->body().end());
        }
    }
    return o.str();
}

// Gives a layer the entries the kinds have in common. "zz" is an entry no reader knows, to show
// that foreign metadata survives; "compression" with the value "rle" asks the writer to pack the
// body.
template <typename Layer>
boost::shared_ptr<Layer> layerOf(const char* type, const char* name, bool rle) {
    auto l = boost::make_shared<Layer>();
    l->setType(type);
    l->setName(name);
    l->setUsage("usage-" + std::string(name));
    l->metadata()["zz"] = "last";
    if (rle) l->metadata()["compression"] = "rle";
    return l;
}

// One layer of every kind, with content, tags and metadata.
CompositeMap everyKind(bool rle) {
    CompositeMap map;
    // The "default" entry makes the writer use version 2 in the header, as the first test below
    // shows, so the round trips cover that version.
    map.metadata = {{"default", "main"}, {"vendor", "x"}};
    auto grid = layerOf<GridMapLayer>(media_type::kGrid, "grid", rle);
    grid->setOrigin({-12.5, 3.25, 0});
    grid->setDimension(4, 3);
    grid->setResolution(0.05f, 0.05f);
    // One byte for each cell, 4 * 3 = 12.
    grid->cells() = Bytes(12, 0);
    grid->cells()[5] = 0x81;  // the escape byte of the packing
    auto lines = layerOf<LineMapLayer>(media_type::kLine, "lines", rle);
    lines->lines()["b"] = {"b", {1, 2, 0}, {3.5, -4, 0}, {{"k", "v"}}};
    lines->lines()["a"] = {"a", {0, 0, 0}, {1, 1, 0}, {}};
    auto poses = layerOf<PoseMapLayer>(media_type::kPose, "poses", rle);
    PoseEntry dock;
    dock.name = "dock";
    // The tag count is stored in one byte, so 255 is the most an entry can hold; WriterErrorNames
    // shows 256 being refused.
    dock.tags = std::vector<std::string>(255, "t");
    // A pose entry stores x, y and yaw. The other three must stay 0 here, or the model read back
    // would differ from this one.
    dock.pose = {1.5, -2.25, 0, 0.5, 0, 0};
    dock.flags = 0x7F;
    // 65535 characters is the longest string the u16 length can describe.
    dock.metadata = {{"m", std::string(65535, 'q')}};
    poses->poses()["dock"] = dock;
    auto points = layerOf<PointsMapLayer>(media_type::kPoints, "points", rle);
    // A point entry stores x and y but not z, so z stays 0. One point has tags and the other none.
    points->points() = {{7, {1, 2, 0}, 0.25f, {"x", "y"}}, {8, {-1, -2, 0}, 0, {}}};
    auto features = layerOf<ImageFeaturesMapLayer>(media_type::kImageFeatures, "features", rle);
    features->setFeatureType(4);
    // An observation stores all six pose values, so each has its own nonzero number and a swap of
    // two would show. The second observation has no features at all.
    features->observations() = {{3, {1, 2, 3, 0.5, -0.25, 0.125}, {1, 2, 3, 4, 5}}, {4, {}, {}}};
    auto areas = layerOf<RectangleAreaMapLayer>(media_type::kRectangleArea, "areas", rle);
    areas->setId("zones");
    RectangleArea area;
    area.id = 9;
    area.shape = {0, 0, 4, 0, 1};
    area.usage = ArtifactUsage::ForbiddenArea;
    area.metadata = {{"label", "no entry"}};
    areas->areas() = {area};
    auto polygons = layerOf<PolygonAreaMapLayer>(media_type::kPolygonArea, "polygons", rle);
    PolygonArea polygon;
    polygon.id = 11;
    polygon.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Must equal the number of points, otherwise the writer fails with
    // PolygonAreaPointCountMismatch. The second area, left at its defaults, covers a polygon
    // without points.
    polygon.pointCount = 3;
    polygons->areas() = {polygon, PolygonArea{}};
    auto unknown = boost::make_shared<UnknownMapLayer>();
    unknown->setType("vnd.other");
    // A compression the reader does not support, so the body must pass through without being
    // unpacked; the rle argument does not touch this layer.
    unknown->metadata()["compression"] = "lz4";
    unknown->body() = {9, 8, 7};
    map.layers = {grid, lines, poses, points, features, areas, polygons, unknown};
    return map;
}

}  // namespace

TEST(CompositeMapFormat, EmptyMapIsEighteenBytes) {
    // 16 bytes of fixed header and the 2-byte count of an empty metadata block, so the stored
    // header size is 18 as well.
    EXPECT_EQ(write(CompositeMap{}), (Bytes{'C', 'V', 'C', 'M', 18, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    CompositeMap withDefault;
    withDefault.metadata["default"] = "";
    const Bytes bytes = write(withDefault);
    // The mere presence of the "default" key, even with an empty value, raises all three versions
    // from 1 to 2. They are the u16 values at 6, 8 and 10.
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 12), (Bytes{2, 0, 2, 0, 2, 0}));
}

TEST(CompositeMapFormat, RoundTripsGiveTheSameBytesAndModel) {
    CompositeMap staleCount;
    auto lines = layerOf<LineMapLayer>(media_type::kLine, "lines", false);
    lines->metadata()["count"] = "7";  // stale: written with the true count in its place
    lines->lines()["only"] = {"only", {1, 2, 0}, {3, 4, 0}, {}};
    staleCount.layers = {lines};
    CompositeMap emptyBodies;
    emptyBodies.layers = {layerOf<LineMapLayer>(media_type::kLine, "l", false),
                          layerOf<PoseMapLayer>(media_type::kPose, "p", true),
                          layerOf<PointsMapLayer>(media_type::kPoints, "pt", false),
                          layerOf<PolygonAreaMapLayer>(media_type::kPolygonArea, "pa", true),
                          layerOf<GridMapLayer>(media_type::kGrid, "g", true)};  // 9-byte RLE head as body
    // The grid was put in last, so back() is known to be a GridMapLayer and the static_cast holds;
    // a layer added after it would break this.
    auto* emptyGrid = static_cast<GridMapLayer*>(emptyBodies.layers.back().get());
    emptyGrid->setOrigin({});  // the reader writes all six geometry entries
    emptyGrid->setDimension(0, 0);
    emptyGrid->setResolution(0, 0);
    // Enough untagged points to outgrow the writer's first buffer, then tagged ones.
    CompositeMap manyPoints;
    auto points = layerOf<PointsMapLayer>(media_type::kPoints, "many", false);
    // The values are multiples of 1/2 and 1/8, which a float holds exactly, so they return from
    // the file unchanged. An untagged point takes 4 + 3 * 4 + 1 = 17 bytes, which makes 17000 for
    // the thousand.
    for (uint32_t i = 0; i < 1000; ++i) points->points().push_back({i, {i * 0.5, -1.0 * i, 0}, 0.125f, {}});
    // A tagged point after many small ones makes the entry size jump: the tag text alone is 305
    // bytes, more than 17 untagged points take.
    points->points().push_back({1000, {1, 2, 0}, 0.5f, {"after", std::string(300, 'u')}});
    points->points().push_back({1001, {3, 4, 0}, 0, {}});
    manyPoints.layers = {points};

    struct Case {
        const char* name;
        CompositeMap map;
        bool sameModel;  // compare the model read back with the one written
    } cases[] = {{"every kind, stored plainly", everyKind(false), true},
                 {"every kind, RLE packed", everyKind(true), true},
                 {"stale count", staleCount, false},
                 {"empty bodies", emptyBodies, false},
                 {"untagged points before tagged ones", manyPoints, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = write(c.map);
        const auto back = read(first);
        ASSERT_TRUE(back);
        // Compared inside EXPECT_TRUE, so that a failure does not print the bytes of a map with a
        // 65535-character entry.
        EXPECT_TRUE(write(*back) == first);
        // A map that was read must be a fixed point: writing and reading it once more changes no
        // field. This holds for the cases without sameModel too.
        EXPECT_TRUE(dump(*read(write(*back))) == dump(*back));
        if (c.sameModel) {
            for (auto& l : c.map.layers)
                if (!dynamic_cast<UnknownMapLayer*>(l.get())) l->metadata().erase("count");
            const std::string want = dump(c.map), got = dump(*back);
            EXPECT_TRUE(got == want);
            std::istringstream w(want), g(got);
            // On a mismatch, names the differing layers one by one, each cut to 300 characters,
            // since a full dump would run to many thousands.
            for (std::string a, b; std::getline(w, a) && std::getline(g, b);)
                if (a != b) ADD_FAILURE() << "want " << a.substr(0, 300) << "\n got " << b.substr(0, 300);
        }
    }
    // The empty grid packed with RLE is the 9-byte head alone: a section of 4 + metadata + 9 bytes.
    const Bytes bytes = write(emptyBodies);
    // The grid is the last layer, so its packed body is the end of the file. The last four of the
    // nine bytes are the unpacked size, 0 for a grid without cells.
    const Bytes tail(bytes.end() - 9, bytes.end());
    EXPECT_EQ(tail, (Bytes{'R', 'L', 'E', 0x81, 0x7F, 0, 0, 0, 0}));
}

TEST(CompositeMapFormat, ReaderErrorNames) {
    // The smallest valid file, 18 bytes; most header cases below damage one field of a copy.
    const Bytes good = file({});
    auto withSection = [](const Entries& m, const Bytes& body) { return file({section(m, body)}); };
    const std::string line = media_type::kLine;
    Bytes cutBody = section({{"type", line}, {"count", "1"}}, {});
    // Raises the low byte of the section size and leaves the rest, so the metadata still reads and
    // the failure comes at the body.
    cutBody[0] += 10;  // announces 10 body bytes that are not there
    Bytes smallSize = section({{"a", "b"}}, {});
    // The true size is 12. A size of 3 is less than the 4 bytes of the size field itself, and
    // subtracting from it unchecked would wrap around to a huge body.
    smallSize[0] = 3;
    // The cuts follow from the header layout. 10 bytes end inside the fixed 16, and 17 leave one
    // byte of the 2-byte entry count. With one metadata entry the key's length is at 18 and its
    // text at 20, so 19 bytes cut the length and 21 leave one of the three letters of "key".
    // Setting b[12] to 1 announces a section after which nothing follows.
    struct Case {
        const char* error;
        // For the two duplicate cases the body is complete and valid apart from the repeated name,
        // so nothing but the name can make the read fail.
        Bytes bytes;
    } cases[] = {
        {"ReadCvcmFileHeaderFailed", Bytes(good.begin(), good.begin() + 10)},
        {"CvcmFileHeaderWrongSignature", [&] { Bytes b = good; b[3] = 'X'; return b; }()},
        {"CvcmFileReaderVersionTooLow", [&] { Bytes b = good; b[8] = 3; return b; }()},
        {"CvcmFileHeaderSizeNotConsistent", file({}, {}, 1, 1)},
        {"ReadMetadataEntryCntFailed", Bytes(good.begin(), good.begin() + 17)},
        {"ReadUtf8StringLenFailed", [] { Bytes b = file({}, {{"k", "v"}}); b.resize(19); return b; }()},
        {"ReadUtf8StringContentFailed", [] { Bytes b = file({}, {{"key", "v"}}); b.resize(21); return b; }()},
        {"ReadMapSectionSizeFailed", [] { Bytes b = file({}); b[12] = 1; return b; }()},
        {"CalcMapBodySizeInFileWrong", file({smallSize})},
        {"ReadMapBodyFailed", file({cutBody})},
        {"failed to RLEDecode()", withSection({{"type", media_type::kGrid}, {"compression", "rle"}}, {'x', 'y', 'z'})},
        {"LinesCountOfLineMapNotFoundInMetadata", withSection({{"type", line}}, {})},
        {"PoseEntryCountOfPoseMapNotFoundInMetadata", withSection({{"type", media_type::kPose}}, {})},
        {"PointEntryCountOfPointMapNotFoundInMetadata", withSection({{"type", media_type::kPoints}}, {})},
        {"CountOfImageFeaturesMapNotFoundInMetadata", withSection({{"type", media_type::kImageFeatures}}, {})},
        {"AreaEntryCountOfRectangleAreaMapNotFoundInMetadata",
         withSection({{"type", media_type::kRectangleArea}, {"version", "1"}}, {})},
        {"AreaEntryCountOfPolygonAreaMapNotFoundInMetadata", withSection({{"type", media_type::kPolygonArea}}, {})},
        {"LineNameInLineMapDuplicated",
         withSection({{"count", "2"}, {"type", line}},
                     B().str("a").f32(0).f32(0).f32(0).f32(0).u16(0).str("a").f32(0).f32(0).f32(0).f32(0).u16(0).b)},
        {"PoseEntryNameInPoseMapDuplicated",
         withSection({{"count", "2"}, {"type", media_type::kPose}},
                     B().str("p").u8(0).f32(0).f32(0).f32(0).u8(0).u16(0).str("p").u8(0).f32(0).f32(0).f32(0).u8(0).u16(0).b)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(readError(c.bytes), c.error);
    }
    // The undamaged file reads, so the errors above come from the changes made to it.
    EXPECT_EQ(readError(good), "");
}

// A second entry cut at each field's start fails with that field's name (the
// first entry is whole, so the count bound does not step in first).
TEST(CompositeMapFormat, CutFieldsNameTheField) {
    // Builds one entry of a layer body and remembers, for each field, the offset where it starts
    // and the error expected when the data ends there.
    struct Entry {
        Bytes b;
        std::vector<std::pair<std::size_t, const char*>> cuts;
        Entry& field(const char* error, const Bytes& bytes) {
            // The offset is taken before the bytes are appended, so a cut there leaves the field
            // out completely while all fields before it are whole.
            cuts.push_back({b.size(), error});
            b.insert(b.end(), bytes.begin(), bytes.end());
            return *this;
        }
        Entry& f32(const char* error) { return field(error, B().f32(1.5f).b); }
        Entry& u32(const char* error, std::uint32_t v = 1) { return field(error, B().u32(v).b); }
        Entry& u8(const char* error, std::uint8_t v) { return field(error, B().u8(v).b); }
        Entry& str(const std::string& s) {
            cuts.push_back({b.size(), "ReadUtf8StringLenFailed"});
            // Two length bytes and one letter remain at this cut, so the length reads and the text
            // does not. The string must therefore have at least two characters.
            cuts.push_back({b.size() + 3, "ReadUtf8StringContentFailed"});
            b = B{b}.str(s).b;
            return *this;
        }
        Entry& meta() {
            cuts.push_back({b.size(), "ReadMetadataEntryCntFailed"});
            // The length of the value matters: it makes the first entry large enough that the
            // body, even when the second entry is cut at its start, still passes the reader's
            // check of the count against the body size.
            b = B{b}.meta({{"key", "a value long enough to pass the count bound"}}).b;
            return *this;
        }
    };
    struct Kind {
        const char* name;
        Entries metadata;
        Entry entry;
    };
    std::vector<Kind> kinds;
    kinds.push_back({"line", {{"type", media_type::kLine}}, {}});
    kinds.back().entry.str("line one").f32("ReadStartXOfLineFailed").f32("ReadStartYOfLineFailed")
        .f32("ReadEndXOfLineFailed").f32("ReadEndYOfLineFailed").meta();
    kinds.push_back({"pose", {{"type", media_type::kPose}}, {}});
    // The tag count of 1 must match the one tag that follows; otherwise the pose values would be
    // read from the wrong place.
    kinds.back().entry.str("pose one").u8("ReadTagCntOfPoseEntryFailed", 1).str("tag one")
        .f32("ReadPoseXInPoseEntryFailed").f32("ReadPoseYInPoseEntryFailed").f32("ReadPoseYawInPoseEntryFailed")
        .u8("ReadFlagsOfPoseEntryFailed", 1).meta();
    kinds.push_back({"points", {{"type", media_type::kPoints}}, {}});
    kinds.back().entry.u32("ReadPointIdOfPointEntryFailed").f32("ReadPointXInPointEntryFailed")
        .f32("ReadPointYInPointEntryFailed").f32("ReadPointCircularErrorProbabilityInPointEntryFailed")
        .u8("ReadTagCntOfPointEntryFailed", 1).str("a tag long enough to pass the bound");
    // The "feature_type" entry decides between the two forms. With it the count is a number of raw
    // bytes, here 40; without it the count is a number of pairs, here 4 pairs of two u32 values,
    // 32 bytes.
    for (bool earlier : {false, true}) {
        kinds.push_back({earlier ? "image features, earlier form" : "image features",
                         earlier ? Entries{{"type", media_type::kImageFeatures}}
                                 : Entries{{"feature_type", "4"}, {"type", media_type::kImageFeatures}},
                         {}});
        Entry& e = kinds.back().entry;
        e.u32("ReadEntryIDOfFeaturesObsEntryFailed").f32("ReadCameraPoseXOfFeaturesObsEntryFailed")
            .f32("ReadCameraPoseYOfFeaturesObsEntryFailed").f32("ReadCameraPoseZOfFeaturesObsEntryFailed")
            .f32("ReadCameraPoseYawOfFeaturesObsEntryFailed").f32("ReadCameraPosePitchOfFeaturesObsEntryFailed")
            .f32("ReadCameraPoseRollOfFeaturesObsEntryFailed");
        if (earlier) {
            e.u32("ReadFeaturesCountFailed", 4);
            for (int pair = 0; pair < 4; ++pair)
                e.u32("ReadWordIdOfFeaturesObsEntryFailed").u32("ReadWordValueOfFeaturesObsEntryFailed");
        } else {
            e.u32("ReadFeaturesCountFailed", 40);
            // Cuts one byte before the end of the 40 rather than at their start, so a reader that
            // accepted a short block of features would be noticed.
            e.cuts.push_back({e.b.size() + 39, "ReadFeaturesOfFeaturesObsEntryFailed"});
            e.b.resize(e.b.size() + 40, 0xEE);
        }
    }
    kinds.push_back({"rectangle area", {{"type", media_type::kRectangleArea}, {"version", "1"}}, {}});
    kinds.back().entry.u32("ReadAreaIdOfRectangleAreaEntryFailed").f32("ReadAreaXInRectangleAreaEntryFailed")
        .f32("ReadAreaYInRectangleAreaEntryFailed").f32("ReadAreaWInRectangleAreaEntryFailed")
        .f32("ReadAreaHInRectangleAreaEntryFailed").f32("ReadAreaHalfWidthOfRectangleAreaEntryFailed")
        .u32("ReadTypeOfRectangleAreaEntryFailed").meta();
    kinds.push_back({"rectangle area, earlier form", {{"type", media_type::kRectangleAreaEarlier}}, {}});
    kinds.back().entry.u32("ReadAreaIdOfRectangleAreaEntryFailed").f32("ReadAreaXInRectangleAreaEntryFailed")
        .f32("ReadAreaYInRectangleAreaEntryFailed").f32("ReadAreaWInRectangleAreaEntryFailed")
        .f32("ReadAreaHInRectangleAreaEntryFailed").f32("ReadAreaHalfWidthOfRectangleAreaEntryFailed")
        .u32("ReadTypeOfRectangleAreaEntryFailed").u32("ReadFlagInRectangleAreaEntryFailed")
        .u8("ReadTagCntOfRectangleAreaEntryFailed", 1).str("a tag long enough to pass the count bound");
    kinds.push_back({"polygon area", {{"type", media_type::kPolygonArea}}, {}});
    // Two points follow the count, which is why the X and Y errors appear twice: a cut in the
    // second point must give the same names as one in the first.
    kinds.back().entry.u32("ReadAreaIdOfPolygonAreaEntryFailed").u8("ReadAreaCountInPolygonAreaEntryFailed", 2)
        .f32("ReadAreaPxInPolygonAreaEntryFailed").f32("ReadAreaPyInPolygonAreaEntryFailed")
        .f32("ReadAreaPxInPolygonAreaEntryFailed").f32("ReadAreaPyInPolygonAreaEntryFailed").meta();

    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        Entries metadata = k.metadata;
        // Every kind is read with two entries, the whole one and the one to be cut. The entry is
        // added here so that the lists above need not repeat it.
        metadata.insert(metadata.begin(), {"count", "2"});
        Bytes first = k.entry.b;
        // Index 2 is the first letter, after the u16 length, so "line one" becomes "Xine one" with
        // the length unchanged. The same name twice would be refused as a duplicate.
        if (std::string(k.name) == "line" || std::string(k.name) == "pose") first[2] = 'X';  // names must differ
        const Bytes whole = B().raw(first).raw(k.entry.b).b;
        // The uncut body must read, or the errors below could come from a badly built entry
        // instead of the cut.
        EXPECT_EQ(readError(file({section(metadata, whole)})), "");
        for (const auto& [at, error] : k.entry.cuts) {
            SCOPED_TRACE(at);
            // The offsets count from the start of an entry, so the first entry's size is added.
            // section() then works out the size of the shortened body, which makes the section
            // itself consistent; the failure comes from the field and not from ReadMapBodyFailed.
            const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(first.size() + at));
            EXPECT_EQ(readError(file({section(metadata, cut)})), error);
        }
    }
}

TEST(CompositeMapFormat, EarlierFormsAreConverted) {
    // Image features without "feature_type": word pairs kept as u32 n and the pairs.
    const Bytes observation = B().u32(5).f32(1).f32(2).f32(3).f32(0).f32(0).f32(0).u32(2).u32(10).u32(11).u32(12).u32(13).b;
    auto features = read(file({section({{"count", "1"}, {"type", media_type::kImageFeatures}}, observation)}));
    auto* f = dynamic_cast<ImageFeaturesMapLayer*>(features->layers.at(0).get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->featureType(), 1);
    EXPECT_EQ(f->metadata().at("feature_type"), "1");
    // The last 20 bytes of the observation are the pair count and two pairs, 4 + 2 * 8. The reader
    // keeps them unchanged as the feature bytes and marks the layer with feature type 1.
    EXPECT_EQ(f->observations().at(0).features, Bytes(observation.end() - 20, observation.end()));

    // Earlier rectangle areas: types 0, 2, 7 give usages 3, 2, 3; the layer reads back as it is written.
    B areas;
    // Each entry ends with a flag word and a tag that the present form does not have. The reader
    // must still step over them, or the second and third areas would be read from the wrong
    // offset.
    for (std::uint32_t type : {0u, 2u, 7u})
        areas.u32(type + 100).f32(0).f32(0).f32(2).f32(0).f32(0.5f).u32(type).u32(0xFFFF).u8(1).str("tag");
    const auto earlier = read(file({section({{"count", "3"}, {"type", media_type::kRectangleAreaEarlier}}, areas.b)}));
    auto* r = dynamic_cast<RectangleAreaMapLayer*>(earlier->layers.at(0).get());
    ASSERT_NE(r, nullptr);
    // The layer takes on the present type and version when read, so the writer, which refuses the
    // earlier type, can save it.
    EXPECT_EQ(r->type(), media_type::kRectangleArea);
    EXPECT_EQ(r->metadata().at("version"), "1");
    EXPECT_EQ(r->id(), "");
    ASSERT_EQ(r->areas().size(), 3u);
    const ArtifactUsage usages[] = {ArtifactUsage::MaintenanceArea, ArtifactUsage::ScheduleArea, ArtifactUsage::MaintenanceArea};
    const char* types[] = {"0", "2", "7"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r->areas()[i].usage, usages[i]);
        // Types 0 and 7 both become MaintenanceArea; the original number is kept as metadata, so
        // the difference is not lost.
        EXPECT_EQ(r->areas()[i].metadata.at("rectangle_area_type"), types[i]);
        // The area runs along y = 0 from (0, 0) to (2, 0) with half width 0.5, so its box is 2 *
        // 0.5 = 1 high.
        EXPECT_EQ(r->areas()[i].shape.boundingBox.height, 1.0f);
    }
    EXPECT_EQ(dump(*read(write(*earlier))), dump(*earlier));

    // Version 0: 24-byte areas; version 5: nothing interpreted, "count" stays.
    const auto v0 = read(file({section({{"count", "1"}, {"type", media_type::kRectangleArea}, {"version", "0"}},
                                       B().u32(3).f32(1).f32(2).f32(3).f32(4).f32(5).b)}));
    auto* r0 = dynamic_cast<RectangleAreaMapLayer*>(v0->layers.at(0).get());
    ASSERT_EQ(r0->areas().size(), 1u);
    // A version 0 entry is one u32 and five floats, 4 + 5 * 4 = 24 bytes, and the fifth float is
    // the half width. It stores no usage, so the area gets MaintenanceArea.
    EXPECT_EQ(r0->areas()[0].shape.halfwidth, 5.0f);
    EXPECT_EQ(r0->areas()[0].usage, ArtifactUsage::MaintenanceArea);
    // Version 5: not interpreted, kept whole with "count" and "version", and written back as it was.
    const Bytes v5File = file({section({{"count", "1"}, {"type", media_type::kRectangleArea}, {"version", "5"}}, {1, 2})});
    const auto v5 = read(v5File);
    auto* r5 = dynamic_cast<UnknownMapLayer*>(v5->layers.at(0).get());
    // A known type with an unknown version becomes an UnknownMapLayer, since guessing at the
    // layout could damage the data on the next save.
    ASSERT_NE(r5, nullptr);
    EXPECT_EQ(r5->body(), (Bytes{1, 2}));
    EXPECT_EQ(r5->metadata().at("count"), "1");
    EXPECT_EQ(r5->metadata().at("version"), "5");

    // Unsupported compression: kept as unknown, written back byte for byte.
    const Bytes lz4 = file({section({{"compression", "lz4"}, {"type", media_type::kGrid}}, {1, 2, 3}),
                            section({{"compression", "lz4"}, {"type", "vnd.other"}}, {4, 5})});
    const auto kept = read(lz4);
    EXPECT_NE(dynamic_cast<UnknownMapLayer*>(kept->layers.at(0).get()), nullptr);  // the grid's type, kept too
    EXPECT_NE(dynamic_cast<UnknownMapLayer*>(kept->layers.at(1).get()), nullptr);
    // Getting the same bytes again needs the body left packed and the metadata, "compression"
    // included, written in the order it came.
    EXPECT_EQ(write(*kept), lz4);
    EXPECT_EQ(write(*v5), v5File);

    // Duplicate keys in a block: the first value stays.
    EXPECT_EQ(read(file({}, {{"k", "first"}, {"k", "second"}}))->metadata.at("k"), "first");
}

namespace {
// A stream that takes only its first `limit` bytes.
class ShortStream : public MemoryWriteStream {
public:
    explicit ShortStream(std::size_t limit) : _limit(limit) {}
    int write(const void* src, std::size_t n) override {
        // The inner min keeps the subtraction from wrapping below zero once the position has
        // reached the limit. With limit 10, position 4 and 16 bytes to write, 6 are taken; at
        // position 10 none are.
        const std::size_t take = std::min(n, _limit - std::min(_limit, tell()));
        // Returns the smaller number instead of an error, so the writer must compare the count
        // with what it asked for to notice the failure.
        return MemoryWriteStream::write(src, take) >= 0 ? int(take) : -1;
    }

private:
    std::size_t _limit;
};
}  // namespace

TEST(CompositeMapFormat, WriterErrorNames) {
    // Wraps one layer in a map without metadata of its own, so the file header is 18 bytes and the
    // section starts there; the stream limits below count on it.
    auto single = [](boost::shared_ptr<MapLayer> l) {
        CompositeMap m;
        m.layers = {std::move(l)};
        return m;
    };
    // Has no type set. The writer goes by the type text, so a grid object without the grid type is
    // taken for an unknown layer, and the cast to that class fails.
    auto untypedGrid = boost::make_shared<GridMapLayer>();
    auto earlierAreas = boost::make_shared<RectangleAreaMapLayer>();
    // The earlier type can be read but not written, so the writer handles this layer as unknown
    // too, and its class does not fit.
    earlierAreas->setType(media_type::kRectangleAreaEarlier);
    auto upperRle = layerOf<GridMapLayer>(media_type::kGrid, "g", false);
    // The compression name is compared with its case, and "RLE" is not "rle".
    upperRle->metadata()["compression"] = "RLE";
    auto manyTags = layerOf<PoseMapLayer>(media_type::kPose, "p", false);
    // One more than the 255 that the one-byte tag count can hold.
    manyTags->poses()["x"].tags.assign(256, "t");
    auto manyPointTags = layerOf<PointsMapLayer>(media_type::kPoints, "p", false);
    manyPointTags->points().resize(1);
    manyPointTags->points()[0].tags.assign(256, "t");
    auto longName = layerOf<LineMapLayer>(media_type::kLine, "l", false);
    // One character more than a u16 length can hold.
    longName->lines()["x"].metadata["k"] = std::string(65536, 'x');
    auto mismatch = layerOf<PolygonAreaMapLayer>(media_type::kPolygonArea, "p", false);
    mismatch->areas().resize(1);
    mismatch->areas()[0].pointCount = 2;
    mismatch->areas()[0].points.resize(1);
    auto grid = layerOf<GridMapLayer>(media_type::kGrid, "g", true);
    CompositeMap bigHeader;
    // The string fits its own length field, but the header does not fit its size field: 16 + 2 + 3
    // + 2 + 65520 = 65543, more than 65535.
    bigHeader.metadata["k"] = std::string(65520, 'h');
    CompositeMap manyEntries;
    // One entry more than the u16 count can hold. The header would be too large as well, so this
    // also shows that the entry count is checked first.
    for (int i = 0; i < 65536; ++i) manyEntries.metadata[std::to_string(i)] = "";

    struct Case {
        const char* error;
        CompositeMap map;
        // The limits place the break inside one part of the file: 10 inside the fixed 16-byte
        // header, 20 inside the map metadata that starts at 16, 18 + 2 inside the 4-byte section
        // size, 18 + 4 + 1 inside the section metadata, and one less than the full size inside the
        // body.
        std::size_t streamLimit;  // 0: unlimited
    } cases[] = {
        {"DownCastToUnknownMapLayerFailed", single(untypedGrid), 0},
        {"DownCastToUnknownMapLayerFailed", single(earlierAreas), 0},
        {"CompressTypeNotSupported", single(upperRle), 0},
        {"TooManyTagsInOnePoseEntry", single(manyTags), 0},
        {"TooManyTagsInOnePointPdfEntry", single(manyPointTags), 0},
        {"Utf8StringTooLong", single(longName), 0},
        {"PolygonAreaPointCountMismatch", single(mismatch), 0},
        {"CvcmFileHeaderSizeTooLarge", bigHeader, 0},
        {"MetadataTooManyEntries", manyEntries, 0},
        {"WriteCvcmFileHeaderFailed", everyKind(false), 10},
        {"WriteCvcmFileHeadMetadataFailed", everyKind(false), 20},
        {"WriteMapSectionSizeFailed", single(grid), 18 + 2},
        {"WriteMapSectionMetadataFailed", single(grid), 18 + 4 + 1},
        {"WriteMapBodyFailed", single(grid), write(single(grid)).size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ShortStream limited(c.streamLimit);
        // With a limit of 0 the short stream is left unused and writeError takes its own memory
        // stream; a ShortStream of limit 0 would refuse the first byte.
        EXPECT_EQ(writeError(c.map, c.streamLimit ? &limited : nullptr), c.error);
    }
    // A stream for reading must be refused at the start, under its own name, before a header is
    // tried on it.
    MemoryReadStream readOnly(Bytes{});
    EXPECT_EQ(writeError(CompositeMap{}, &readOnly), "StreamNotWriteable");

    // The front ends report instead of throwing, and clear the text on success.
    std::string text = "stale";
    MemoryWriteStream out;
    EXPECT_TRUE(CompositeMapWriter().saveToStream(text, out, everyKind(false)));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(CompositeMapWriter().saveToStream(text, readOnly, CompositeMap{}));
    // The text carries the exception's class name before the error name, so the test searches in
    // it instead of comparing the whole.
    EXPECT_NE(text.find("CompositeMapException: StreamNotWriteable"), std::string::npos) << text;
    Bytes wrongMagic = write(CompositeMap{});
    wrongMagic[0] = 'X';
    MemoryReadStream in(wrongMagic);
    EXPECT_FALSE(CompositeMapReader().loadFromStream(text, in));
    EXPECT_NE(text.find("CvcmFileHeaderWrongSignature"), std::string::npos) << text;
    // The layer's own stale "count" is left as it was.
    auto stale = layerOf<LineMapLayer>(media_type::kLine, "l", false);
    stale->metadata()["count"] = "9";
    write(single(stale));
    // The writer puts the true count into the file, not into the caller's layer, so a save leaves
    // the model as it was.
    EXPECT_EQ(stale->metadata().at("count"), "9");
}

TEST(CompositeMapFormat, HugeAnnouncedSizesFailWithoutAllocating) {
    Bytes manySections = file({});
    // The section count is at 12 to 15, so this announces 2^32 - 1 sections. The zeros up to 64
    // bytes are then read as a section of size 0, less than the 4 bytes of the size field, and the
    // first section already fails.
    manySections[12] = manySections[13] = manySections[14] = manySections[15] = 0xFF;
    manySections.resize(64, 0);
    Bytes hugeSection = file({section({{"a", "b"}}, {})});
    // With no map metadata the section begins at 18, so these four bytes are its size.
    hugeSection[18] = hugeSection[19] = hugeSection[20] = hugeSection[21] = 0xFF;  // 4 GiB section size
    // A count of "-1" becomes 2^64 - 1. The 40 zero bytes would hold two points of 17 bytes and
    // the id of a third, so plain reading would fail at that point's X. The expected error names
    // the id instead: the count is checked against the body size before any entry is read or room
    // is made for them.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"2^32-1 sections in 64 bytes", manySections, "CalcMapBodySizeInFileWrong"},
        {"section of 4 GiB", hugeSection, "ReadMapBodyFailed"},
        {"count 2^64-1", file({section({{"count", "-1"}, {"type", media_type::kPoints}}, Bytes(40, 0))}),
         "ReadPointIdOfPointEntryFailed"},
        {"count 2^64-1, rectangles", file({section({{"count", "-1"}, {"type", media_type::kRectangleArea}, {"version", "1"}}, Bytes(40, 0))}),
         "ReadAreaIdOfRectangleAreaEntryFailed"},
        {"features count past the body",
         file({section({{"count", "1"}, {"feature_type", "4"}, {"type", media_type::kImageFeatures}},
                       B().u32(1).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u32(0xFFFFFFFF).u32(0).b)}),
         "ReadFeaturesOfFeaturesObsEntryFailed"},
        {"RLE announcing 4 GiB",
         file({section({{"compression", "rle"}, {"type", media_type::kGrid}},
                       B().u8('R').u8('L').u8('E').u8(0x81).u8(0x7F).u32(0xFFFFFFFF).u8(1).b)}),
         "failed to RLEDecode()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // readError catches nothing but the format's exception, so an attempt to allocate the
        // announced size would end the test with a different one.
        EXPECT_EQ(readError(c.bytes), c.error);
    }
}
