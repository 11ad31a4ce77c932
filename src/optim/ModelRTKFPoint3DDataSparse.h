#pragma once

#include <vector>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "optim/ModelRKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"

// Measurements and parameter layout of the full sparse adjustment; the counts and getters are
// those of the rotation-only data. A metric camera block holds pan, tilt, roll, Cx, Cy, Cz and
// focal length (each only when its bit is set; observations in millimetres from the image
// centre); a projective one (bit 0x10) the 12 entries of its projection matrix row by row
// (observations in pixels from the image centre). Then per Cartesian 3-D point its X, Y, Z, and
// for metric cameras with the shared-focal bit (and not the per-camera one) the shared focal
// length last.
class ModelRTKFPoint3DDataSparse : public ModelRKFPoint3DDataSparse {
 public:
  ModelRTKFPoint3DDataSparse();

  // Empties the measurements, points, start values and per-frame values; counts and mask stay.
  void Clear();
  // Builds the measurement set from the frames' active lists: 2-D points of valid Cartesian 3-D
  // points (observations of other points are counted and logged). A null mask keeps the current
  // one.
  void SetFImageList(std::vector<SharedPtr<FeatureImage>>& images, BitMask* mask);
  // Start values from the frames' cameras and the points; after SetFImageList on the same list.
  void SetInitialParameters(std::vector<SharedPtr<FeatureImage>>& images);

  // 12 for a projective camera, else the set bits among pan, tilt, roll, x, y, z and focal length.
  static int GetNumParamsProCamera(BitMask mask);
  bool GetCamIsProjective() const {
    return m_estimate_mode.GetBitMaskValue(SPARSE_PROJECTIVE_CAMERA);
  }
  void GetModelInput(unsigned i, ModelRTKFPoint3DSparseInput* input) const;

 private:
  bool m_fix_first_camera = false;
  std::vector<vm::Vector3> m_centres;  // projection centres, per frame
};
