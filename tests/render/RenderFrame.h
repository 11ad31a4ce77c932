#pragma once

#include "core/ArrayMap.h"
#include "render/KVRObject.h"
#include "render/KVRRenderContext_SW.h"
#include "render/PinholeCamera.h"
#include "render/RenderPictures.h"

// Renders `root` as the viewer does: buffer filled with `background`, the whole buffer as the
// target, the camera's principal point as the 2-D offset.
inline Picture render_frame(const KVRObject& root, const PinholeCamera& camera, unsigned width,
                            unsigned height, long fsaa, unsigned background) {
  Picture picture(width, height, background);
  KVRRenderContext_SW context;
  context.SetFSAA(fsaa);
  context.SetSWBuffer(ArrayMap<unsigned>(picture.pixels.data(), width, width, height),
                      RectangleArea(0, 0, width, height));
  context.Set2DOffset(camera.principal);
  context.SetPMat(camera.Projection());
  context.RenderScene(root);
  return picture;
}
