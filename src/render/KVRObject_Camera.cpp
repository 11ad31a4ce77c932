/*
 * Shows a frame's camera as a pyramid of lines, with the frame's image on its base once a texture
 * exists. SetParameters derives transform, size and texture from the frame; Render only reads them
 * and emits the elements in the coordinates given by its matrix.
 */
#include "render/KVRObject_Camera.h"

#include "image/ImageCache.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "render/KVRElementRender.h"

KVRObject_Camera::KVRObject_Camera(unsigned colour, float line_width)
    : KVRObject(eCamera), m_line_width(line_width), m_size(1, 1, 1) {
  SetObjectColor(colour);
}

KVRObject_Camera::~KVRObject_Camera() = default;

void KVRObject_Camera::SetParameters(const FeatureImage& frame, const vm::Matrix4& m,
                                     const ImageCache* cache) {
  const PerspectiveCamera& camera = frame.GetCamera();
  vm::Matrix4 W, T;
  camera.WorldTransformation(W);
  // W applies first, then `m`, so camera coordinates pass through world coordinates into the
  // scene.
  T.Mul(m, W);
  SetTransPosMat(T);
  // Half the sensor extent, halved again because the cut lies at half the focal length: a 36 wide
  // sensor with focal length 50 gives half-width 9 at depth 25.
  m_size = vm::Vector3(camera.Width() * camera.PixelSizeX() / 4,
                       camera.Height() * camera.PixelSizeY() / 4, camera.FocalLength() / 2);
  if (cache == nullptr || frame.GetIndex() < 0) return;
  const SharedPtr<const ImageCache::CachedImage> image =
      cache->GetCachedImage(static_cast<unsigned long>(frame.GetIndex()));
  // A frame the cache cannot give keeps the image shown so far, as without a cache.
  if (image.IsNull()) return;
  const ArrayMap<const unsigned int> map = image->GetMap_BGRA2();
  m_texture = CreateTexture(map.GetData(), static_cast<unsigned>(map.GetStride()), map.GetWidth(),
                            map.GetHeight());
}

void KVRObject_Camera::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  const double sx = m_size[0], sy = m_size[1], sz = m_size[2];
  const vm::Vector3 local[4] = {{sx, sy, sz}, {-sx, sy, sz}, {-sx, -sy, sz}, {sx, -sy, sz}};
  // The image's first row and column meet at corner 2: it shows upright, as the camera saw it.
  static const vm::Vector2 tex_coords[4] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};
  vm::Vector3 corners[4];
  for (int i = 0; i < 4; ++i) corners[i].MulEx(m, local[i]);
  const vm::Vector3 centre = m.GetColumn(3);
  const double width = m_line_width.GetLineWidth();
  const unsigned colour = GetObjectColor().GetColor();
  // Each turn draws one edge from the centre and one side of the rectangle; the modulo joins
  // corner 3 to corner 0.
  for (int i = 0; i < 4; ++i) {
    r.RenderLine(centre, corners[i], width, colour, GetUID());
    r.RenderLine(corners[i], corners[(i + 1) % 4], width, colour, GetUID());
  }
  // With a zero alpha byte KVRElementRender_SW leaves out the illumination, and without culling
  // the image also shows from behind.
  if (!m_texture.IsNull())
    r.RenderConvexPolygon(corners, 4, 0x00FFFFFF, GetUID(), false, nullptr, m_texture.GetPtr(),
                          tex_coords);
}
