#pragma once
// An engine texture backed by an A8R8G8B8 engine image of a given size, into
// which camera frames are copied. The texture is replaced only when the size
// changes.

namespace irr::video {
class IImage;
class ITexture;
class IVideoDriver;
}  // namespace irr::video

namespace norg::gui::detail::irrhelper {

class IrrImageBufferTexture {
 public:
  explicit IrrImageBufferTexture(irr::video::IVideoDriver* driver) : driver_(driver) {}
  IrrImageBufferTexture(const IrrImageBufferTexture&) = delete;
  IrrImageBufferTexture& operator=(const IrrImageBufferTexture&) = delete;
  ~IrrImageBufferTexture();

  // Makes image and texture width x height; nothing when they already are.
  // A zero size leaves neither.
  void ensureSize(unsigned width, unsigned height);
  unsigned getWidth() const;
  unsigned getHeight() const;
  irr::video::ITexture* getTexture() const { return texture_; }
  irr::video::IImage* getImage() const { return image_; }

 private:
  void release();

  irr::video::IVideoDriver* driver_;
  irr::video::ITexture* texture_ = nullptr;  // one reference of ours besides the driver's
  irr::video::IImage* image_ = nullptr;
};

}  // namespace norg::gui::detail::irrhelper
