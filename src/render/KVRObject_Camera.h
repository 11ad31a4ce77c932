#pragma once

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "render/KVRLineWidth.h"
#include "render/KVRObject.h"
#include "render/KVRTexture.h"

class FeatureImage;
class ImageCache;

// The tracked camera of the current frame in the 3-D view: lines from the projection centre to a
// rectangle in front of it that holds the frame's image as a texture. Its transform is the
// camera-to-scene transform; locally x runs along the image rows, y down the columns, z along the
// viewing axis.
class KVRObject_Camera : public KVRObject {
 public:
  // A unit frustum at the identity transform, without image.
  KVRObject_Camera(unsigned colour, float line_width);
  ~KVRObject_Camera() override;

  // Places the frustum at the frame's camera, composed with the scene transform `m`, and cuts it
  // at half the focal length. With a cache, the frame's half-size image becomes the texture; when
  // the cache holds no image for the frame, or without a cache, the texture stays as it was.
  void SetParameters(const FeatureImage& frame, const vm::Matrix4& m, const ImageCache* cache);

  // Half-width, half-height and depth of the image rectangle, camera units (millimetres).
  const vm::Vector3& GetFrustumSize() const { return m_size; }
  const SharedPtr<KVRTexture>& GetTexture() const { return m_texture; }

  void Render(KVRElementRender& r, const vm::Matrix34& m) const override;

 private:
  KVRLineWidth m_line_width;
  vm::Vector3 m_size;
  SharedPtr<KVRTexture> m_texture;
};
