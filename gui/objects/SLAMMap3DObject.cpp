/*
 * Keeps a sparse grid of textured panels, keyed by packed tile indices, and paints blocks of grey
 * cells into their textures. A write works out which tiles the clip rectangle touches, makes the
 * absent ones, then locks each texture and converts its share of the cells to the texture's own
 * format. Each tile is held both in tiles_ and as a child of this container, so adding and
 * removing must keep the two in step. Tiles go when they no longer overlap the observed area, or
 * all together on clearing.
 */
#include "gui/objects/SLAMMap3DObject.h"

#include <cstring>

#include "gui/irr/Irrlicht.h"
#include "gui/objects/BitmapPanelSceneNode.h"
#include "gui/objects/BitmapPannel3DObject.h"
#include "gui/objects/Object3DManager.h"

namespace norg::robot_platforms::tarnwell::gui::obj {

namespace rules = qz::varnelcore::tools::remote::gui;

namespace {

// On false, `out` is left unset, so the caller must not read it; writeTile then skips the tile.
bool texelFormatOf(irr::video::ECOLOR_FORMAT f, rules::TexelFormat& out) {
  switch (f) {
    case irr::video::ECF_A1R5G5B5: out = rules::TexelFormat::A1R5G5B5; return true;
    case irr::video::ECF_R5G6B5: out = rules::TexelFormat::R5G6B5; return true;
    case irr::video::ECF_A8R8G8B8: out = rules::TexelFormat::A8R8G8B8; return true;
    default: return false;
  }
}

}  // namespace

SLAMMap3DObject::SLAMMap3DObject(Object3DManager* manager) : Object3DContainer(manager) {
  tiles_.max_load_factor(1.0f);
}

SLAMMap3DObject::~SLAMMap3DObject() { clearTiles(); }

// The pointer is borrowed: it stays good only until setObservedArea or clearTiles drops the tile.
BitmapPannel3DObject* SLAMMap3DObject::tile(std::int32_t tx, std::int32_t ty) const {
  auto it = tiles_.find(rules::packTileKey(tx, ty));
  return it == tiles_.end() ? nullptr : it->second.get();
}

// The tile is registered only once its texture exists, so a failure leaves nothing behind and a
// later writeCells tries again.
BitmapPannel3DObject* SLAMMap3DObject::createTile(std::int32_t tx, std::int32_t ty) {
  auto tile = std::make_shared<BitmapPannel3DObject>(getObjectManager());
  BitmapPanelSceneNode* panel = tile->panel();
  if (!panel) return nullptr;
  const RectangleF r = rules::tileRect(tx, ty, tileWidth, tileHeight);
  panel->setRect(r.x, r.y, r.width, r.height);
  // Without mipmaps: each write re-uploads the texture, and rebuilding the
  // smaller levels each time costs more than the write itself; the cells
  // are drawn unfiltered anyway.
  irr::video::IVideoDriver* driver = getObjectManager()->getSceneManager()->getVideoDriver();
  // The flag belongs to the driver, not to this panel, so the old value is put back before the
  // result is checked, on failure too.
  const bool mipMaps = driver->getTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS);
  driver->setTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS, false);
  const bool allocated = panel->allocateTexture();
  driver->setTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS, mipMaps);
  if (!allocated) return nullptr;
  addChild(tile);
  tiles_.emplace(rules::packTileKey(tx, ty), tile);
  recomputeBoundingBox();
  return tile.get();
}

void SLAMMap3DObject::writeCells(const RectangleF& block, const RectangleF& clip, BlockSize size,
                                 const unsigned char* cells) {
  if (!cells || size.columns <= 0 || size.rows <= 0 || !rules::usableRect(block)) return;
  rules::TileRange range;
  if (!rules::tileRange(clip, tileWidth, tileHeight, range)) return;
  // The 64-bit counters can step past the largest 32-bit index without overflowing.
  for (std::int64_t ty = range.ty0; ty <= range.ty1; ++ty)
    for (std::int64_t tx = range.tx0; tx <= range.tx1; ++tx) {
      const auto x = static_cast<std::int32_t>(tx), y = static_cast<std::int32_t>(ty);
      BitmapPannel3DObject* t = tile(x, y);
      if (!t) t = createTile(x, y);
      if (t) writeTile(*t, block, clip, size, cells);
    }
}

void SLAMMap3DObject::writeTile(BitmapPannel3DObject& tile, const RectangleF& block, const RectangleF& clip,
                                BlockSize size, const unsigned char* cells) {
  BitmapPanelSceneNode* panel = tile.panel();
  irr::video::ITexture* texture = panel ? panel->getTexture() : nullptr;
  if (!texture) return;
  const BitmapPanelSceneNode::Rect pr = panel->getRect();
  rules::TileWrite w;
  if (!rules::planTileWrite(RectangleF(pr.x, pr.y, pr.width, pr.height), block, clip, size.columns, size.rows, w))
    return;
  rules::TexelFormat format;
  if (!texelFormatOf(texture->getColorFormat(), format)) return;
  const irr::core::dimension2du dim = texture->getSize();
  if (dim.Width < static_cast<irr::u32>(rules::kTileTexels) || dim.Height < static_cast<irr::u32>(rules::kTileTexels))
    return;
  // Locked for reading and writing because only nr by nc texels are replaced and the others must
  // keep their content. Any return added below must unlock first.
  auto* base = static_cast<unsigned char*>(texture->lock(irr::video::ETLM_READ_WRITE));
  if (!base) return;
  const std::size_t pitch = texture->getPitch();
  const bool wide = format == rules::TexelFormat::A8R8G8B8;
  for (int k = 0; k < w.nr; ++k) {
    // Cells lie row by row without padding: with 10 columns, t0 = 2, s0 = 3 and k = 1, the row
    // starts at cell 3 * 10 + 3 = 33.
    const unsigned char* src =
        cells + (static_cast<std::size_t>(w.t0 + k) * static_cast<std::size_t>(size.columns) + w.s0);
    // Texture rows are stepped by the pitch in bytes, which may be more than width times texel
    // size.
    unsigned char* row = base + static_cast<std::size_t>(w.r0 + k) * pitch;
    for (int m = 0; m < w.nc; ++m) {
      const std::uint32_t texel = rules::packTexel(rules::greyToShade(src[m], display3D, lightBackground), format);
      if (wide) {
        std::memcpy(row + static_cast<std::size_t>(w.c0 + m) * 4, &texel, 4);
      } else {
        const auto t16 = static_cast<std::uint16_t>(texel);
        std::memcpy(row + static_cast<std::size_t>(w.c0 + m) * 2, &t16, 2);
      }
    }
  }
  texture->unlock();
}

// An unusable area changes nothing, rather than dropping every tile.
void SLAMMap3DObject::setObservedArea(const RectangleF& area) {
  if (!rules::usableRect(area)) return;
  bool removed = false;
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    BitmapPanelSceneNode* panel = it->second->panel();
    const BitmapPanelSceneNode::Rect r = panel ? panel->getRect() : BitmapPanelSceneNode::Rect{0, 0, 0, 0};
    if (rules::tileOverlaps(RectangleF(r.x, r.y, r.width, r.height), area)) {
      ++it;
      continue;
    }
    // The child goes first, while the iterator still holds the tile; erase then yields the next
    // one.
    removeChild(it->second);
    it = tiles_.erase(it);
    removed = true;
  }
  if (removed) recomputeBoundingBox();
}

// Removes every child of the container, not just those listed in tiles_.
void SLAMMap3DObject::clearTiles() {
  tiles_.clear();
  removeAllChildren();
  recomputeBoundingBox();
}

}  // namespace norg::robot_platforms::tarnwell::gui::obj
