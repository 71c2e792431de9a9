/*
 * Keeps an engine image and the texture made from it as a pair: a new size releases both before
 * creating both again, so a texture pointer fetched earlier must not be used after a resize.
 */
#include "gui/image/IrrImageBufferTexture.h"

#include "gui/irr/Irrlicht.h"

namespace norg::gui::detail::irrhelper {

using namespace irr;

IrrImageBufferTexture::~IrrImageBufferTexture() { release(); }

void IrrImageBufferTexture::release() {
  if (texture_) {
    // This gives up the driver's reference; the drop below gives up ours.
    if (driver_) driver_->removeTexture(texture_);
    texture_->drop();
    texture_ = nullptr;
  }
  if (image_) {
    image_->drop();
    image_ = nullptr;
  }
}

void IrrImageBufferTexture::ensureSize(unsigned width, unsigned height) {
  if (image_ && image_->getDimension() == core::dimension2du(width, height) &&
      image_->getColorFormat() == video::ECF_A8R8G8B8)
    return;
  release();
  if (!driver_ || width == 0 || height == 0) return;
  image_ = driver_->createImage(video::ECF_A8R8G8B8, core::dimension2du(width, height));
  if (!image_) return;
  // All instances share the name; textures are told apart by their handle.
  texture_ = driver_->addTexture("IrrImageBufferTexture", image_);
  // addTexture returns a pointer the driver owns; this reference balances the drop in release().
  if (texture_) texture_->grab();
}

unsigned IrrImageBufferTexture::getWidth() const { return image_ ? image_->getDimension().Width : 0; }
unsigned IrrImageBufferTexture::getHeight() const { return image_ ? image_->getDimension().Height : 0; }

}  // namespace norg::gui::detail::irrhelper
