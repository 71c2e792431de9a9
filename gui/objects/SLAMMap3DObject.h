#pragma once
// The 2D map ("comap") in the scene: a grid of flat textured tiles, one panel
// per 128 x 128 cells, made when a write first touches them and dropped once
// they leave the map's observed area. Only the written part of a tile is
// touched, texel by texel, straight into its locked texture.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "gui/objects/Object3DContainer.h"
#include "gui/scene/MapTileRules.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

class BitmapPannel3DObject;

class SLAMMap3DObject : public Object3DContainer {
 public:
  using RectangleF = qz::varnelcore::tools::remote::gui::RectangleF;
  struct BlockSize {
    int columns = 0;
    int rows = 0;
  };

  explicit SLAMMap3DObject(Object3DManager* manager);
  ~SLAMMap3DObject() override;  // clears the tiles first

  // Writes the cells of block (grey levels, rows from the lowest y) that lie
  // inside clip into every tile clip touches, creating missing tiles. An
  // unusable clip or block writes nothing.
  void writeCells(const RectangleF& block, const RectangleF& clip, BlockSize size, const unsigned char* cells);
  // Drops every tile that does not overlap area (touching edges count as
  // apart); an unusable area is ignored.
  void setObservedArea(const RectangleF& area);
  void clearTiles();

  std::size_t tileCount() const { return tiles_.size(); }
  // Null when absent.
  BitmapPannel3DObject* tile(std::int32_t tx, std::int32_t ty) const;

  // Metres; the scene sets them when the map's resolution changes, after
  // clearing the tiles. A tile is 128 cells on a side.
  float cellWidth = 0.05f;
  float cellHeight = 0.05f;
  float tileWidth = 6.4f;
  float tileHeight = 6.4f;
  // 3D display: occupied cells bright, unknown ones hidden; else the plain
  // grey map with only unknown cells hidden.
  bool display3D = true;
  // The background is light: walls of the 3D display are drawn dark. The
  // scene rewrites every tile after changing it.
  bool lightBackground = false;

 private:
  BitmapPannel3DObject* createTile(std::int32_t tx, std::int32_t ty);
  void writeTile(BitmapPannel3DObject& tile, const RectangleF& block, const RectangleF& clip, BlockSize size,
                 const unsigned char* cells);

  std::unordered_map<std::uint64_t, std::shared_ptr<BitmapPannel3DObject>,
                     qz::varnelcore::tools::remote::gui::TileKeyHash>
      tiles_;
};

}  // namespace norg::robot_platforms::tarnwell::gui::obj
