#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

using sequence_files::Folder;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files of the folder that are neither images nor projects: temporary files left behind.
int stray_files(const Folder& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.Path("")))
    n += e.path().extension() != ".ppm" && e.path().extension() != ".tpj";
  return n;
}

// Stored floats come back to 8 significant digits in text, exactly as singles in binary.
void expect_float(double stored, double loaded, bool binary, const std::string& what) {
  if (binary) {
    EXPECT_EQ(loaded, static_cast<double>(static_cast<float>(stored))) << what;
  } else {
    EXPECT_NEAR(loaded, stored, 6e-8 * std::fabs(stored)) << what;
  }
}

void expect_points_equal(const ListFeaturePoint2D& a, const ListFeaturePoint2D& b, bool binary,
                         const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (size_t j = 0; j < a.size(); ++j) {
    const std::string what = where + " point " + std::to_string(j);
    expect_float((*a[j])[0], (*b[j])[0], binary, what + " x");
    expect_float((*a[j])[1], (*b[j])[1], binary, what + " y");
    EXPECT_EQ(a[j]->GetBitMask(), b[j]->GetBitMask()) << what;
    const auto& p3a = a[j]->GetFeaturePoint3D();
    const auto& p3b = b[j]->GetFeaturePoint3D();
    ASSERT_EQ(p3a.IsNull(), p3b.IsNull()) << what;
    if (!p3a.IsNull()) {
      EXPECT_EQ(p3a->GetIdent(), p3b->GetIdent()) << what;
    }
    const auto& ca = a[j]->GetNextCorrespondence();
    const auto& cb = b[j]->GetNextCorrespondence();
    ASSERT_EQ(ca.IsNull(), cb.IsNull()) << what;
    if (!ca.IsNull()) {
      EXPECT_EQ(ca->GetSupportMask(), cb->GetSupportMask()) << what;
      EXPECT_EQ(ca->GetSecondFPoint()->GetFeatureImage()->GetIndex(),
                cb->GetSecondFPoint()->GetFeatureImage()->GetIndex())
          << what;
      EXPECT_EQ(cb->GetFirstFPoint().GetPtr(), b[j].GetPtr()) << what;
      EXPECT_EQ(cb->GetSecondFPoint()->GetPreviousCorrespondence().GetPtr(), cb.GetPtr()) << what;
    }
  }
}

void expect_cameras_equal(const PerspectiveCamera& a, const PerspectiveCamera& b, bool binary,
                          const std::string& what) {
  const vm::Vector3* va[] = {&a.C(), &a.A(), &a.H(), &a.V()};
  const vm::Vector3* vb[] = {&b.C(), &b.A(), &b.H(), &b.V()};
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) expect_float((*va[k])[c], (*vb[k])[c], binary, what + " CAHV");
  EXPECT_EQ(a.Width(), b.Width()) << what;
  EXPECT_EQ(a.Height(), b.Height()) << what;
  expect_float(a.PixelSizeX(), b.PixelSizeX(), binary, what + " psx");
  expect_float(a.PixelSizeY(), b.PixelSizeY(), binary, what + " psy");
  expect_float(a.RadialDistortionK3(), b.RadialDistortionK3(), binary, what + " k3");
  expect_float(a.RadialDistortionK5(), b.RadialDistortionK5(), binary, what + " k5");
  EXPECT_EQ(a.RadialDistortionFactorFunction(), b.RadialDistortionFactorFunction()) << what;
}

void expect_vertex_objects_equal(const VertexObject& a, const VertexObject& b, bool binary) {
  EXPECT_EQ(a.GetName(), b.GetName());
  EXPECT_EQ(a.GetStartIndex(), b.GetStartIndex());
  EXPECT_EQ(a.GetEndIndex(), b.GetEndIndex());
  EXPECT_EQ(a.GetBitMask(), b.GetBitMask()) << a.GetName();
  ASSERT_EQ(a.GetVertexList().size(), b.GetVertexList().size());
  auto vb = b.GetVertexList().begin();
  for (const Vertex& va : a.GetVertexList()) {
    ASSERT_EQ(va.GetNumTimeDataValues(), vb->GetNumTimeDataValues());
    for (unsigned long k = 0; k < va.GetNumTimeDataValues(); ++k) {
      long ta = 0, tb = 0;
      vm::Vector3 pa, pb;
      va.GetTimeDataValue(&ta, &pa, k);
      vb->GetTimeDataValue(&tb, &pb, k);
      EXPECT_EQ(ta, tb);
      expect_float(pa[0], pb[0], binary, a.GetName() + " vertex x");
      expect_float(pa[1], pb[1], binary, a.GetName() + " vertex y");
    }
    ++vb;
  }
}

// Save, load into a new tracker, save again: the same bytes, and every stored field back.
TEST(ProjectSaveLoad, RoundTripKeepsEveryStoredField) {
  LogCapture log;
  Folder folder;
  uic::MetaCTracker original;
  make_project(original, folder);
  for (bool ascii : {true, false}) {
    const std::string first = folder.Path(ascii ? "p.tpj" : "pb.tpj");
    const std::string second = folder.Path("again.tpj");
    ASSERT_TRUE(FileIO::SaveProject(original, first.c_str(), ascii));
    uic::MetaCTracker loaded;
    const SharedPtr<TestFeatureMap> map = install_map(loaded);
    ASSERT_TRUE(FileIO::LoadProject(first.c_str(), &loaded)) << log.lines.back();
    ASSERT_TRUE(FileIO::SaveProject(loaded, second.c_str(), ascii));
    EXPECT_EQ(read_file(first), read_file(second)) << ascii;

    const bool binary = !ascii;
    const auto& fa = original.GetFeatureImageList();
    const auto& fb = loaded.GetFeatureImageList();
    ASSERT_EQ(fa.size(), fb.size());
    for (size_t i = 0; i < fa.size(); ++i) {
      const std::string where = "frame " + std::to_string(i);
      EXPECT_EQ(fa[i]->GetFileName(), fb[i]->GetFileName());
      EXPECT_EQ(fa[i]->GetFileIndex(), fb[i]->GetFileIndex());
      EXPECT_EQ(fb[i]->GetIndex(), static_cast<long>(i));
      EXPECT_EQ(fa[i]->GetBitMask(), fb[i]->GetBitMask());
      expect_cameras_equal(fa[i]->GetCamera(), fb[i]->GetCamera(), binary, where);
      expect_points_equal(fa[i]->GetFPointList(), fb[i]->GetFPointList(), binary, where);
      expect_points_equal(fa[i]->GetAnchor2DList(), fb[i]->GetAnchor2DList(), binary,
                          where + " anchor");
    }
    const ListFP3D& pa = original.GetFeatureMap()->GetFPoint3DList();
    const ListFP3D& pb = map->GetFPoint3DList();
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
      for (int c = 0; c < 3; ++c) expect_float((*pa[i])[c], (*pb[i])[c], binary, "3-D point");
      EXPECT_EQ(pa[i]->GetIdent(), pb[i]->GetIdent());
      EXPECT_EQ(pa[i]->GetCoordSystemType(), pb[i]->GetCoordSystemType());
      EXPECT_EQ(pa[i]->GetBitMask(), pb[i]->GetBitMask());
      EXPECT_EQ(std::string(pa[i]->GetName() ? pa[i]->GetName() : "-"),
                std::string(pb[i]->GetName() ? pb[i]->GetName() : "-"));
    }
    // The reconstruction sees every frame; the initial camera is the first frame's.
    EXPECT_EQ(map->GetFeatureImageList().size(), 6u);
    ASSERT_NE(loaded.GetInitCamera(), nullptr);
    expect_cameras_equal(*loaded.GetInitCamera(), fb[0]->GetCamera(), false, "init camera");
    EXPECT_EQ(loaded.GetStartFrame(), 0);
    EXPECT_EQ(loaded.GetEndFrame(), 5);
    EXPECT_EQ(loaded.GetFrameStep(), 1);
    EXPECT_FALSE(loaded.GetImageCache().GetTopFieldFirst());
    EXPECT_EQ(loaded.GetImageCache().GetDeInterlacingMethod(), ImageCache::eFirstField);
    EXPECT_STREQ(loaded.GetImageSequencePath(), folder.Path("").substr(0, folder.Path("").size() - 1).c_str());
    EXPECT_EQ(loaded.GetImageCache().GetNumberOfImages(), 6u);

    const VertexObjectPool& va = original.GetVertexObjectPool();
    const VertexObjectPool& vb = loaded.GetVertexObjectPool();
    ASSERT_EQ(vb.GetPolygonMaskList().size(), 1u);
    ASSERT_EQ(vb.GetLineStripList().size(), 1u);
    ASSERT_EQ(vb.GetFocalGizmoList().size(), 1u);
    const PolygonMask& ma = va.GetPolygonMaskList().front();
    const PolygonMask& mb = vb.GetPolygonMaskList().front();
    expect_vertex_objects_equal(ma, mb, binary);
    EXPECT_EQ(ma.GetFaceProperty(), mb.GetFaceProperty());
    EXPECT_EQ(ma.GetHeadTailBehaviour(), mb.GetHeadTailBehaviour());
    for (int c = 0; c < 4; ++c) expect_float(ma.GetFaceColor()[c], mb.GetFaceColor()[c], binary, "mask colour");
    const LineStrip& la = va.GetLineStripList().front();
    const LineStrip& lb = vb.GetLineStripList().front();
    expect_vertex_objects_equal(la, lb, binary);
    for (int c = 0; c < 4; ++c) expect_float(la.GetLineColor()[c], lb.GetLineColor()[c], binary, "line colour");
    expect_vertex_objects_equal(va.GetFocalGizmoList().front(), vb.GetFocalGizmoList().front(), binary);

    const KVRObject* sa = original.GetScene().GetChildrenBegin();
    const KVRObject* sb = loaded.GetScene().GetChildrenBegin();
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(dump_words(*sa), dump_words(*sb));
    EXPECT_EQ(stray_files(folder), 0);
  }
}

}  // namespace
