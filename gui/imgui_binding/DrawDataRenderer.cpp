#include "gui/imgui_binding/DrawDataRenderer.h"

#include <algorithm>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <IVideoDriver.h>
#include <SMaterial.h>
#include <imgui.h>

#include "gui/imgui_binding/IMGUIHandle.h"

namespace irrimgui {

namespace {

static_assert(sizeof(ImDrawIdx) == 2, "the engine's 2D vertex lists are drawn with 16-bit indices");

// The engine's OpenGL 2D mode moves everything it draws by 3/8 pixel right
// and down. Dear ImGui puts a thin line's centre on pixel centres and fades
// it out over one pixel either side; moved, a 1-pixel line smears over two
// pixels at 5/8 and 3/8 of its colour. The vertices are moved back.
constexpr float kEngine2DShift = 0.375f;

// The render states of GUI drawing. Dear ImGui winds its triangles either
// way (an anti-aliased thin line's strips turn the other way from filled
// shapes), so nothing may be culled.
void setGuiStates(irr::video::SMaterial& m) {
  using namespace irr::video;
  m.Lighting = false;
  m.ZBuffer = ECFN_NEVER;
  m.ZWriteEnable = false;
  m.BackfaceCulling = false;
  m.FrontfaceCulling = false;
  m.TextureLayer[0].BilinearFilter = false;
  m.TextureLayer[0].TrilinearFilter = false;
  m.TextureLayer[0].AnisotropicFilter = 0;
  m.TextureLayer[0].TextureWrapU = ETC_CLAMP_TO_EDGE;
  m.TextureLayer[0].TextureWrapV = ETC_CLAMP_TO_EDGE;
}

irr::video::SMaterial guiMaterial(irr::video::ITexture* texture) {
  using namespace irr::video;
  SMaterial m;
  setGuiStates(m);
  // Colour and alpha are texture times vertex colour, blended over the frame.
  m.MaterialType = EMT_ONETEXTURE_BLEND;
  m.MaterialTypeParam = pack_textureBlendFunc(EBF_SRC_ALPHA, EBF_ONE_MINUS_SRC_ALPHA, EMFN_MODULATE_1X,
                                              EAS_VERTEX_COLOR | EAS_TEXTURE);
  m.setTexture(0, texture);
  return m;
}

// The engine's 2D drawing takes its render states from its own 2D material,
// not from the material set before the draw call; its default culls back
// faces. The override 2D material carries ours while the GUI draws, and the
// engine's own 2D drawing gets its states back afterwards.
class GuiStates2D {
 public:
  explicit GuiStates2D(irr::video::IVideoDriver* driver) : driver_(driver), saved_(driver->getMaterial2D()) {
    setGuiStates(driver_->getMaterial2D());
    driver_->enableMaterial2D(true);
  }
  ~GuiStates2D() {
    driver_->getMaterial2D() = saved_;
    driver_->enableMaterial2D(false);
  }
  GuiStates2D(const GuiStates2D&) = delete;
  GuiStates2D& operator=(const GuiStates2D&) = delete;

 private:
  irr::video::IVideoDriver* driver_;
  irr::video::SMaterial saved_;
};

}  // namespace

void DrawDataRenderer::release() {
  if (standIn_ && driver_) driver_->removeTexture(standIn_);
  standIn_ = nullptr;
}

void DrawDataRenderer::useTexture(const IGUITexture* texture) {
  if (!texture || !texture->glTexture) {
    driver_->setMaterial(guiMaterial(texture ? texture->engineTexture : nullptr));
    return;
  }
  if (!standIn_) {
    // Without mip maps: the engine picks the minifying filter from the
    // texture it thinks is bound, and ours have none.
    const bool mips = driver_->getTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS);
    driver_->setTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS, false);
    standIn_ = driver_->addTexture(irr::core::dimension2du(1, 1), "irrimgui-stand-in", irr::video::ECF_A8R8G8B8);
    driver_->setTextureCreationFlag(irr::video::ETCF_CREATE_MIP_MAPS, mips);
  }
  // The engine binds the stand-in (or keeps it bound) and sets the texture
  // stage up for it; the draw then samples ours, bound in its place.
  driver_->setMaterial(guiMaterial(standIn_));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture->glTexture);
  ownBound_ = true;
}

void DrawDataRenderer::render(const ImDrawData* data) {
  if (!driver_ || !data || data->CmdListsCount <= 0) return;
  const float fbHeight = data->DisplaySize.y * data->FramebufferScale.y;
  if (data->DisplaySize.x <= 0 || fbHeight <= 0) return;
  const ImVec2 origin = data->DisplayPos;
  const ImVec2 scale = data->FramebufferScale;

  GLboolean scissorWasOn = glIsEnabled(GL_SCISSOR_TEST);
  GLint oldScissor[4];
  glGetIntegerv(GL_SCISSOR_BOX, oldScissor);
  glEnable(GL_SCISSOR_TEST);
  const GuiStates2D states(driver_);

  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    vertices_.resize(static_cast<std::size_t>(list->VtxBuffer.Size));
    for (int i = 0; i < list->VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list->VtxBuffer[i];
      auto& out = vertices_[static_cast<std::size_t>(i)];
      out.Pos.set(v.pos.x - origin.x - kEngine2DShift, v.pos.y - origin.y - kEngine2DShift, 0.0f);
      out.Normal.set(0.0f, 0.0f, 1.0f);
      // ImU32 holds R in its low byte; the engine's colour is ARGB.
      out.Color.set((v.col >> IM_COL32_A_SHIFT) & 0xFF, (v.col >> IM_COL32_R_SHIFT) & 0xFF,
                    (v.col >> IM_COL32_G_SHIFT) & 0xFF, (v.col >> IM_COL32_B_SHIFT) & 0xFF);
      out.TCoords.set(v.uv.x, v.uv.y);
    }
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      const float x1 = (cmd.ClipRect.x - origin.x) * scale.x;
      const float y1 = (cmd.ClipRect.y - origin.y) * scale.y;
      const float x2 = (cmd.ClipRect.z - origin.x) * scale.x;
      const float y2 = (cmd.ClipRect.w - origin.y) * scale.y;
      if (x2 <= x1 || y2 <= y1 || cmd.ElemCount < 3) continue;
      if (cmd.VtxOffset >= static_cast<unsigned>(list->VtxBuffer.Size)) continue;
      if (cmd.IdxOffset + cmd.ElemCount > static_cast<unsigned>(list->IdxBuffer.Size)) continue;
      glScissor(static_cast<GLint>(x1), static_cast<GLint>(fbHeight - y2),
                static_cast<GLsizei>(x2 - x1), static_cast<GLsizei>(y2 - y1));

      useTexture(static_cast<const IGUITexture*>(cmd.TextureId));
      // Indices are relative to VtxOffset; with 16-bit indices one command
      // reaches at most 65536 vertices past it.
      const unsigned vertexCount =
          std::min<unsigned>(static_cast<unsigned>(list->VtxBuffer.Size) - cmd.VtxOffset, 65536u);
      driver_->draw2DVertexPrimitiveList(&vertices_[cmd.VtxOffset], vertexCount,
                                         list->IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount / 3,
                                         irr::video::EVT_STANDARD, irr::scene::EPT_TRIANGLES,
                                         irr::video::EIT_16BIT);
    }
  }

  glScissor(oldScissor[0], oldScissor[1], oldScissor[2], oldScissor[3]);
  if (!scissorWasOn) glDisable(GL_SCISSOR_TEST);
  if (ownBound_) {
    // The engine believes the stand-in is bound: told no texture is, it
    // binds whatever it draws next itself.
    driver_->setMaterial(guiMaterial(nullptr));
    ownBound_ = false;
  }
}

}  // namespace irrimgui
