#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "model/Scene.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

std::string float_bytes(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);  // the supported processors store singles least significant first
  return s;
}

std::string save(const CameraTrackingManager& m, char mode) {
  return write_body(mode, [&](DataBaseOut& o) { o.Save(m); });
}

// One frame with one detected 2-D point of a project whose frames lie in /seq, and the new
// manager's empty free-move reconstruction.
TEST(ProjectWriter, BinaryBodyByteForByte) {
  CameraTrackingManager m;
  const SharedPtr<FeatureImage> frame = make_frame(&m, 0);
  frame->SetFileName("/seq/a.png");
  frame->SetFileIndex(1);
  m.AddFImage(frame);
  add_point(frame, 1.5, -2.0)->SetBitMask(FeaturePoint2D::eDetected);
  m.GetImageCache().SetBottomFieldFirst();
  const PerspectiveCamera& c = frame->GetCamera();
  std::string camera = "\x50";
  for (const vm::Vector3* v : {&c.C(), &c.A(), &c.H(), &c.V()})
    for (int k = 0; k < 3; ++k) camera += float_bytes(static_cast<float>((*v)[k]));
  camera += "\x41\x16\x01\x12";  // 720, 576
  for (double f : {c.PixelSizeX(), c.PixelSizeY(), 0.0, 0.0})
    camera += float_bytes(static_cast<float>(f));
  camera += std::string(1, '\0');  // Poly3
  const std::string expected = std::string("\x60\x10\x33/seq\0\x30\0\x31\0\x32\0\0\x04\x63\x10", 18) +
                               std::string("\x23" "a.png\0\x25\x04\x26\0\x27\0", 13) + camera +
                               std::string("\x70\x10\x41", 3) + float_bytes(1.5f) +
                               float_bytes(-2.0f) +
                               std::string("\x27\x10\x11\x11\x61\x10\x11\x11", 8);
  EXPECT_EQ(hex(save(m, 'b')), hex(expected));
}

TEST(ProjectWriter, EmptyProjectEndsWithTwoSeparators) {
  uic::MetaCTracker t;
  for (char mode : {'a', 'b'}) {
    const std::string body = write_body(mode, [&](DataBaseOut& o) {
      o.PutID(0x08, "MKR");
      o.PutStartSeparator();
      o.Save(t);
      t.GetScene().Save3DObjects(o);
      o.PutEndSeparator();
    });
    if (mode == 'a') {
      EXPECT_EQ(body,
                "MKR {\nCTrackMgr {\n\tTopFieldFirst 0\n\tDeintMethod 0\n\tFrms 0 0 1\n"
                "\tFMapFreeMove {\n\t}\n}\n}\n}\n");
    } else {
      EXPECT_EQ(hex(body), "08 10 60 10 30 00 31 00 32 00 00 04 61 10 11 11 11 11");
    }
  }
}

TEST(ProjectWriter, SmallVertexObjectsAreEmptyObjects) {
  CameraTrackingManager m;
  VertexObjectPool& pool = m.GetVertexObjectPoolRef();
  PolygonMask mask;
  mask.SetName("two");
  mask.AddVertex(keyed_vertex(0, 0, {0, 1}));
  mask.AddVertex(keyed_vertex(1, 1, {0}));
  pool.AppendPolyMask(mask);
  LineStrip strip;
  strip.AddVertex(keyed_vertex(1, 1, {0}));
  pool.AppendLineStrip(strip);
  FocalGizmo gizmo;
  for (int k = 0; k < 11; ++k) gizmo.AddVertex(keyed_vertex(k, k, {0}));
  pool.AppendFocalGizmo(gizmo);
  EXPECT_NE(save(m, 'a').find("\tPMask {\n\t}\n\tLineStrip {\n\t}\n\tFocalGizmo {\n\t}\n}\n"),
            std::string::npos);
  // One more vertex each: full objects, and a vertex without keys is an empty Vert.
  mask.AddVertex(Vertex());
  pool.DeleteAllVertexObjects();
  pool.AppendPolyMask(mask);
  const std::string text = save(m, 'a');
  EXPECT_NE(text.find("\tPMask {\n\t\tName \"two\"\n\t\tMProp 0\n\t\tMHTProp 0\n\t\tCol 0 0 0.5000 "
                      "0.5000\n\t\tFrms 0 0\n\t\tVert {\n\t\t\tData [\n\t\t\t\t 0 0  0 ,\n\t\t\t\t 1 -0.5000  1\n\t\t\t]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t\tVert {\n\t\t}\n\t}\n"), std::string::npos) << text;
}

// Frames 0 and 1: a track of a feature point and one of an anchor; the anchor links into the
// anchor row even though frame 1 has feature points first. A track's end has no link fields.
TEST(ProjectWriter, LinksNamePositionsInTheNextFramesRowOfTheirKind) {
  CameraTrackingManager m;
  SharedPtr<FeatureImage> f0 = make_frame(&m, 0), f1 = make_frame(&m, 0);
  m.AddFImage(f0);
  m.AddFImage(f1);
  add_point(f1, 9, 9);
  add_point(f1, 8, 8);
  const auto p0 = add_point(f0, 1, 1), p1 = add_point(f1, 2, 2);
  SharedPtr<FeaturePoint2D> a0 = new_point(f0, 3, 3), a1 = new_point(f1, 4, 4);
  for (const auto& a : {a0, a1}) a->SetBitMask(FeaturePoint2D::eAnchor);
  f0->AddAnchor2D(a0);
  f1->AddAnchor2D(a1);
  link(p0, p1)->SetSupport(32, true);
  link(a0, a1);
  const std::string text = save(m, 'a');
  EXPECT_NE(text.find("\t\tFP2D {\n\t\t\tVec2 1 1\n\t\t\tnFP2Di 2\n\t\t\tnFCSup "
                      "33\n\t\t}\n\t\tFP2D {\n\t\t\tVec2 3 3\n\t\t\tnFP2Di 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\t\tFP2D {\n\t\t\tVec2 2 2\n\t\t}\n"), std::string::npos);
}

// A link that skips a frame of the list would be read back as a link into the next frame.
// Two points whose links lead to one point: only the link that point holds as its own is
// written, so the reader, which refuses two links to one point, takes the file back.
TEST(ProjectWriter, OnlyTheLinkItsSecondPointHoldsIsWritten) {
  CameraTrackingManager m;
  install_map(m);
  std::vector<SharedPtr<FeatureImage>> f;
  for (int i = 0; i < 2; ++i) {
    f.push_back(make_frame(&m, 0));
    m.AddFImage(f.back());
  }
  const SharedPtr<FeaturePoint2D> a = add_point(f[0], 1, 1), b = add_point(f[0], 2, 2);
  const SharedPtr<FeaturePoint2D> c = add_point(f[1], 3, 3);
  link(a, c);
  link(b, c);  // c's link is b's now; a's still leads to c
  const std::string text = save(m, 'a');
  EXPECT_EQ(text.find("nFP2Di"), text.rfind("nFP2Di")) << text;
  CameraTrackingManager loaded;
  install_map(loaded);
  TempFile file(header_of('a') + text);
  DataBaseIn in;
  EXPECT_EQ(thrown_text([&] {
              in.Open(file.Path());
              in.Read(&loaded);
            }),
            "");
  const auto& points = loaded.GetFeatureImageList()[0]->GetFPointList();
  EXPECT_TRUE(points[0]->GetNextCorrespondence().IsNull());
  EXPECT_FALSE(points[1]->GetNextCorrespondence().IsNull());
}

TEST(ProjectWriter, LinksOutsideTheNextFrameAreLeftOutWithOneWarning) {
  LogCapture log;
  CameraTrackingManager m;
  std::vector<SharedPtr<FeatureImage>> f;
  for (int i = 0; i < 3; ++i) {
    f.push_back(make_frame(&m, 0));
    m.AddFImage(f.back());
  }
  for (int k = 0; k < 2; ++k) link(add_point(f[0], k, k), add_point(f[2], k, k));
  // A frame index that is not the list position (a shifted frame window) does not matter.
  f[1]->SetIndex(7);
  link(add_point(f[1], 5, 5), add_point(f[2], 5, 5));
  const std::string text = save(m, 'a');
  EXPECT_EQ(text.find("nFP2Di 0"), std::string::npos) << text;
  EXPECT_NE(text.find("nFP2Di 2"), std::string::npos) << text;
  EXPECT_TRUE(log.Has("Warning: 2 links of frame 0 lead outside the next frame of the list and "
                      "are left out"));
  // The manager's algorithm pool logs its set-up at debug level; only the warnings count here.
  EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                          [](const std::string& l) { return l.rfind("Warning:", 0) == 0; }),
            1)
      << ::testing::PrintToString(log.lines);
}

// The zigzag varint of the binary format.
std::string varint(long v) {
  unsigned long u =
      v < 0 ? 2 * static_cast<unsigned long>(-(v + 1)) + 1 : 2 * static_cast<unsigned long>(v);
  std::string s;
  do {
    const unsigned group = u & 0x7F;
    u >>= 7;
    s += static_cast<char>(group << 1 | (u != 0 ? 1 : 0));
  } while (u != 0);
  return s;
}

// Position of p in the list by plain search, or -1.
template <class List, class T>
long position_in(const List& list, const T* p) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].GetPtr() == p) return static_cast<long>(i);
  return -1;
}

// The FP2D objects of a frame as the binary format lays them out, every reference found by plain
// search: the reference the writer's own lookups must agree with byte for byte.
std::string binary_points(const CameraTrackingManager& m, size_t frame_pos) {
  const auto& frames = m.GetFeatureImageList();
  const FeatureImage& frame = *frames[frame_pos];
  std::string s;
  for (const ListFeaturePoint2D* list : {&frame.GetFPointList(), &frame.GetAnchor2DList()})
    for (const auto& p : *list) {
      s += std::string("\x70\x10\x41", 3) + float_bytes(static_cast<float>((*p)[0])) +
           float_bytes(static_cast<float>((*p)[1]));
      if (!p->GetFeaturePoint3D().IsNull()) {
        s += '\x72';
        s += varint(position_in(m.GetFeatureMap()->GetFPoint3DList(),
                                p->GetFeaturePoint3D().GetPtr()));
      }
      // A link counts where its second point holds it as its own.
      const auto& c = p->GetNextCorrespondence();
      if (!c.IsNull() && !c->GetSecondFPoint().IsNull() && frame_pos + 1 < frames.size() &&
          c->GetSecondFPoint()->GetPreviousCorrespondence().GetPtr() == c.GetPtr()) {
        const FeatureImage& next = *frames[frame_pos + 1];
        const long j =
            position_in(p->GetBitMaskValue(FeaturePoint2D::eAnchor) ? next.GetAnchor2DList()
                                                                    : next.GetFPointList(),
                        c->GetSecondFPoint().GetPtr());
        if (j >= 0) {
          s += '\x74';
          s += varint(j);
          s += '\x75';
          s += varint(c->GetSupportMask());
        }
      }
      if (p->GetBitMask() != 0) {
        s += '\x27';
        s += varint(p->GetBitMask());
      }
      s += "\x11";
    }
  return s;
}

// Frames whose lists hold their points in an order unrelated to the order they were made in (as
// after tracks were cut and points re-added), 3-D points out of list order, anchors, an
// anchor-flagged point among the feature points and a link that skips a frame (and so takes its
// second point from the link that led to it): each frame's points come out exactly as the format
// lays them out.
TEST(ProjectWriter, BinaryPointsMatchAPlainSearchOfTheLists) {
  CameraTrackingManager m;
  const SharedPtr<TestFeatureMap> map = install_map(m);
  for (int k = 0; k < 40; ++k) map->AddFPoint3D(new_point3d(k, -k, 10.0));
  std::mt19937 random(7);
  std::shuffle(map->GetFPoint3DListRef().begin(), map->GetFPoint3DListRef().end(), random);
  constexpr int kFrames = 4, kTracks = 150, kAnchors = 6;
  std::vector<SharedPtr<FeatureImage>> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(make_frame(&m, f));
    m.AddFImage(frames.back());
  }
  // Points made track by track, then dealt into each frame's list in a shuffled order.
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> lists(kFrames), anchors(kFrames);
  for (int t = 0; t < kTracks; ++t) {
    SharedPtr<FeaturePoint2D> previous;
    for (int f = 0; f < kFrames; ++f) {
      SharedPtr<FeaturePoint2D> p = new_point(frames[f], t + 0.25 * f, 2.0 * t - f);
      p->SetBitMask(t % 5 == 0 ? 0u : unsigned{FeaturePoint2D::eDetected});
      if (t % 3 != 0) p->SetFeaturePoint3D(map->GetFPoint3DList()[(7 * t) % 40]);
      if (!previous.IsNull() && (t + f) % 7 != 0)
        link(previous, p)->SetSupport(1u << (t % 8), true);
      lists[f].push_back(p);
      previous = p;
    }
  }
  for (int f = 0; f < kFrames; ++f) {
    for (int a = 0; a < kAnchors; ++a) {
      SharedPtr<FeaturePoint2D> p = new_point(frames[f], 300.0 + a, 40.0 * f);
      p->SetBitMask(FeaturePoint2D::eAnchor);
      anchors[f].push_back(p);
    }
    if (f > 0)
      for (int a = 0; a < kAnchors; ++a) link(anchors[f - 1][a], anchors[f][(a + f) % kAnchors]);
  }
  link(lists[0][1], lists[2][1]);                    // skips frame 1: left out
  lists[1][2]->SetBitMask(FeaturePoint2D::eAnchor);  // looked up among frame 2's anchors: left out
  for (int f = 0; f < kFrames; ++f) {
    std::shuffle(lists[f].begin(), lists[f].end(), random);
    std::shuffle(anchors[f].begin(), anchors[f].end(), random);
    for (const auto& p : lists[f]) frames[f]->AddFeature(p);
    for (const auto& a : anchors[f]) frames[f]->AddAnchor2D(a);
  }
  const std::string body = save(m, 'b');
  size_t at = 0;
  for (int f = 0; f < kFrames; ++f) {
    const std::string points = binary_points(m, f);
    ASSERT_GE(points.size(), kTracks * 12u);  // 12 bytes or more a point
    at = body.find(points, at);
    ASSERT_NE(at, std::string::npos) << "frame " << f;
    EXPECT_EQ(body.substr(at + points.size(), 1), "\x11") << "frame " << f << " has more points";
  }
}

struct PathCase {
  std::vector<std::string> names;
  std::string path;                    // "" when no Path is written
  std::vector<std::string> filenames;  // as written
};

// Path only when every named frame lies in the first frame's folder and that folder is not the
// root; otherwise full names.
TEST(ProjectWriter, PathOnlyWhenItGivesEveryFrameItsFolderBack) {
  const PathCase cases[] = {
      {{"/d/a.png", "/d/b.png", ""}, "/d", {"a.png", "b.png"}},
      {{"/d/a.png", "/e/b.png"}, "", {"/d/a.png", "/e/b.png"}},
      {{"/a.png", "/b.png"}, "", {"/a.png", "/b.png"}},
      {{"a.png", "d/b.png"}, "", {"a.png", "d/b.png"}},
      {{"d/a.png", "d/b.png"}, "d", {"a.png", "b.png"}},
  };
  for (const auto& c : cases) {
    CameraTrackingManager m;
    for (const auto& n : c.names) {
      SharedPtr<FeatureImage> frame = make_frame(&m, 0);
      frame->SetFileName(n.c_str());
      m.AddFImage(frame);
    }
    const std::string text = save(m, 'a');
    EXPECT_EQ(text.find("\tPath \"" + c.path + "\"\n") != std::string::npos, !c.path.empty())
        << c.names[1];
    EXPECT_EQ(c.path.empty(), text.find("Path") == std::string::npos) << c.names[1];
    size_t at = 0;
    for (const auto& f : c.filenames) {
      at = text.find("\t\tFilename \"" + f + "\"\n", at);
      EXPECT_NE(at, std::string::npos) << f;
    }
  }
}

}  // namespace

// Which points the shown frame observes is set by the view whenever it draws: a project's bytes
// must not depend on the last redraw, so that an opened project saves back to the same bytes.
TEST(ProjectWriter, TheViewsObservedMarkIsNotWritten) {
  CameraTrackingManager m;
  m.AddFImage(make_frame(&m, 0));
  const SharedPtr<TestFeatureMap> map = install_map(m);
  const unsigned flags[] = {0, Scene::kFP3DObserved, 2 | Scene::kFP3DObserved, 256};
  for (unsigned f : flags) {
    map->AddFPoint3D(new_point3d(1, 2, 3));
    map->GetFPoint3DList().back()->SetBitMask(f);
  }
  const std::string text = save(m, 'a');
  EXPECT_EQ(text.find("Flgs 64"), std::string::npos) << text;
  EXPECT_EQ(text.find("Flgs 66"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\t\tCS 1\n\t\t\tFlgs 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\t\tCS 1\n\t\t\tFlgs 256\n"), std::string::npos) << text;
}
