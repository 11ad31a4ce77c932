#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "pipeline/FeatureMapMove.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

// Reads `body` (after the mode's header) into the manager; "" or the thrown text.
std::string read_body(char mode, const std::string& body, CameraTrackingManager* m) {
  TempFile f(header_of(mode) + body);
  DataBaseIn in;
  return thrown_text([&] {
    in.Open(f.Path());
    in.Read(m);
  });
}

// The fields a frame cannot do without but its position: file index, flags and a 720 x 576
// camera.
const std::string kWholeFrame =
    "FileIndex 0\nFlgs 0\nCVec 0 0 0\nAVec 0 0 1\nHVec 720 0 0\nVVec 0 576 0\nWidth 720\n"
    "Height 576\nPixelSizeX 0.1\nPixelSizeY 0.1\nRadDistK3 0\nRadDistK5 0\nRadDistType 0\n";
// Those of the manager, at the image cache's defaults, with a range of the first frame.
const std::string kWholeManager = "CTrackMgr {\nTopFieldFirst 1\nDeintMethod 0\nFrms 0 0 1\n";

// Points with their position (and a 3-D point's list position and coordinate system), then
// `fields`.
std::string fp2d(const std::string& fields = "") { return "FP2D {\nVec2 1 2\n" + fields + "}\n"; }
std::string fp3d(int id, const std::string& fields = "") {
  return "FP3D {\nVec3 0 0 1\nId " + std::to_string(id) + "\nCS 1\n" + fields + "}\n";
}

// A text project of the given frames' bodies, each after the fields every frame needs.
std::string frames_text(const std::vector<std::string>& frames, const std::string& extra = "") {
  std::string s = kWholeManager;
  for (size_t i = 0; i < frames.size(); ++i)
    s += "FImage {\nIndex " + std::to_string(i) + "\n" + kWholeFrame + frames[i] + "}\n";
  return s + extra + "}\n";
}

TEST(ProjectReader, GluedBraceBelongsToTheValue) {
  CameraTrackingManager m;
  install_map(m);
  EXPECT_EQ(read_body('a', frames_text({"FileIndex 1}\n"}), &m),
            "FileScanner::GetAInt: invalid format");
  EXPECT_EQ(read_body('a', frames_text({"PixelSizeX 1}\nFileIndex 4\n"}), &m),
            "FileScanner::GetAFloat: invalid format");
}

struct UnknownCase {
  const char* field;  // an unknown field with its value, then the frame's known fields follow
  const char* skipped;
  int warnings;  // one a name
};

// An unknown field's whole value goes, whatever its kind, and the fields after it are read: a
// value's own bytes never pass for fields, nor can its braces close the enclosing object.
TEST(ProjectReader, UnknownFieldsAreSkippedWholeAndNamed) {
  const UnknownCase cases[] = {
      {"Bogus 7\n", "Bogus", 1},
      {"Bogus 12\n", "Bogus", 1},
      {"nDCSup 65\n", "nDCSup", 1},
      {"Bogus 1.5 -2e-05 +3\n", "Bogus", 1},
      {"Bogus \"a } { b\"\n", "Bogus", 1},
      {"Bogus [\n1 2  3 ,\n4 5  6\n]\n", "Bogus", 1},
      {"Extra { a { b } { \"}\" } c }\n", "Extra", 1},
      {"Bogus\n", "Bogus", 1},
      {"Bogus 1\nOther 2\nBogus 3\n", "Bogus, Other", 2},
      {", Bogus 1\n", ",, Bogus", 2},  // a stray byte that begins no token
  };
  for (const auto& c : cases) {
    LogCapture log;
    CameraTrackingManager m;
    install_map(m);
    TempFile f(header_of('a') +
               frames_text({std::string(c.field) + "FileIndex 3\n", "FileIndex 5\n"}));
    DataBaseIn in;
    ASSERT_EQ(thrown_text([&] {
                in.Open(f.Path());
                in.Read(&m);
              }),
              "")
        << c.field;
    ASSERT_EQ(m.GetFeatureImageList().size(), 2u) << c.field;
    EXPECT_EQ(m.GetFeatureImageList()[0]->GetFileIndex(), 3) << c.field;
    EXPECT_EQ(m.GetFeatureImageList()[1]->GetFileIndex(), 5) << c.field;
    EXPECT_EQ(in.GetSkippedFields(), c.skipped) << c.field;
    int warnings = 0;
    for (const auto& l : log.lines) warnings += l.find("skip unknown") != std::string::npos;
    EXPECT_EQ(warnings, c.warnings) << c.field;
  }
}

// A binary frame's file index 0, position 0, flags 0 and a 720 x 576 camera.
std::string binary_frame_fields() {
  return write_body('b', [](DataBaseOut& o) {
    o.PutByte(0x25);
    o.PutInt(0);
    o.PutByte(0x26);
    o.PutInt(0);
    o.PutByte(0x27);
    o.PutInt(0);
    o.PutByte(0x50);
    for (const vm::Vector3& v : {vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(720, 0, 0),
                                 vm::Vector3(0, 576, 0)})
      o.PutVector3(v);
    o.PutInt(720);
    o.PutInt(576);
    for (double f : {0.1, 0.1, 0.0, 0.0}) o.PutFloat(f);
    o.PutInt(0);
  });
}

// The manager's top field first, de-interlacing 0 and range 0 0 1, in binary.
const std::string kBinaryManager = std::string("\x60\x10\x30\x04\x31\x00\x32\x00\x00\x04", 10);

// Binary values carry no length: a nested object is passed over, any other value fails the read.
TEST(ProjectReader, UnknownBinaryFieldsAreSkippedOnlyAsObjects) {
  LogCapture log;
  CameraTrackingManager m;
  install_map(m);
  const std::string frame = binary_frame_fields();
  const std::string manager = kBinaryManager;
  ASSERT_EQ(read_body('b',
                      manager + "\x63\x10" + frame +
                          std::string("\x7E\x10\x10\x11\x11\x25\x14\x11\x11", 9),
                      &m),
            "");
  EXPECT_TRUE(log.Has("Warning: unknown: field id 0x7e"));
  EXPECT_EQ(m.GetFeatureImageList()[0]->GetFileIndex(), 5);
  EXPECT_EQ(read_body('b', manager + "\x63\x10" + frame + "\x7E\x04\x25\x14\x11\x11", &m),
            "DataBase::RestoreObject: unknown field, its value cannot be skipped");
  // An id the format knows, in a record that does not hold it, is a record's boundary lost.
  EXPECT_EQ(read_body('b', manager + "\x63\x10" + frame + "\x41\x11\x11", &m),
            "DataBase::RestoreObject: Vec2 is no field of FImage: a \"{\" or \"}\" is missing");
}

TEST(ProjectReader, PointsAndCameraFields) {
  CameraTrackingManager m;
  install_map(m);
  ASSERT_EQ(read_body('a',
                      frames_text({"FP2D {\nVec2 1 2\nFlgs 64\n}\nFP2D {\nVec2 3 4\nFlgs "
                                   "8\n}\nRadDistK3 1e-05\nRadDistK5 -2\n",
                                   "RadDistK5 -2\nRadDistK3 1e-05\nRadDistType 0\n"}),
                      &m),
            "");
  const auto& frames = m.GetFeatureImageList();
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0]->GetAnchor2DList().size(), 1u);
  EXPECT_EQ((*frames[0]->GetAnchor2DList()[0])[0], 1.0);
  ASSERT_EQ(frames[0]->GetFPointList().size(), 1u);
  EXPECT_EQ((*frames[0]->GetFPointList()[0])[0], 3.0);
  for (const auto& f : frames) {
    EXPECT_EQ(f->GetCamera().RadialDistortionK3(), 0.00001);
    EXPECT_EQ(f->GetCamera().RadialDistortionK5(), -2.0);
  }
  EXPECT_EQ(frames[1]->GetCamera().RadialDistortionFactorFunction(), &RD_Factor_Poly3);
}

TEST(ProjectReader, WithoutReconstructionThe3DPointsAreSkipped) {
  LogCapture log;
  CameraTrackingManager m;
  m.SetFeatureMap(SharedPtr<FeatureMap>());
  ASSERT_EQ(read_body('a', kWholeManager + "FMapSphere {\nFP3D {\nVec3 1 2 3\n}\n}\n}\n", &m), "");
  EXPECT_TRUE(log.Has("Warning: skip unknown: field FP3D"));
  EXPECT_TRUE(log.Has("Warning: FMap not set !"));
}

struct RangeCase {
  const char* body;   // after the manager's fields, from line 8 on
  const char* error;  // behind "DataBaseIn::RestoreObject: "
  int line;           // of the value
};

// Values a field cannot hold are refused at their line: read as some other value, a save would
// write that other value over the file.
TEST(ProjectReader, ValuesOutsideTheirRangeAreRefusedAtTheirLine) {
  const RangeCase cases[] = {
      {"DeintMethod 6\n", "DeintMethod 6 outside [0, 5]", 8},
      {"TopFieldFirst 2\n", "TopFieldFirst 2 outside [0, 1]", 8},
      {"Frms 2 3 0\n", "Frms 2 3 0: a frame step below 1", 8},
      {"Frms 3 2 1\n", "Frms 3 2 1: the end frame lies before the start frame", 8},
      {"FImage {\nIndex 0\nFP2D {\nVec2 1 2\nFP3Di 4294967296\n}\n}\n",
       "FP3Di 4294967296: an index past any list", 12},
      {"FImage {\nIndex 0\nFP2D {\nVec2 1 2\nnFP2Di 2147483648\n}\n}\n",
       "nFP2Di 2147483648: an index past any list", 12},
      {"FImage {\nIndex 1\n}\n", "Index 1 is not the frame's position 0", 9},
      {"FMapSphere {\nFP3D {\nVec3 0 0 1\nCS 2\n}\n}\n", "CS 2 outside [0, 1]", 11},
      {"FMapSphere {\nFP3D {\nVec3 0 0 1\nId 1\n}\n}\n", "Id 1 is not the 3-D point's position 0",
       11},
      {"PMask {\nMProp 8\n}\n", "MProp 8 outside [0, 7]", 9},
      {"PMask {\nMHTProp 2\n}\n", "MHTProp 2 outside [0, 1]", 9},
      {"LineStrip {\nFrms 9 5\n}\n", "Frms 9 5: the last frame lies before the first", 9},
  };
  for (const auto& c : cases) {
    CameraTrackingManager m;
    install_map(m);
    // Frames get the fields they need first; the case's value comes after them.
    std::string body = c.body;
    if (const size_t at = body.find("FImage {\nIndex 0\n"); at != std::string::npos)
      body.insert(at + 17, kWholeFrame);
    TempFile f(header_of('a') + kWholeManager + body + "}\n");
    DataBaseIn in;
    EXPECT_EQ(thrown_text([&] {
                in.Open(f.Path());
                in.Read(&m);
              }),
              std::string("DataBaseIn::RestoreObject: ") + c.error);
    // Lines above the value: the kWholeFrame inserted before it.
    const long frame_lines = c.line > 10 && body.find("FImage") != std::string::npos ? 13 : 0;
    EXPECT_EQ(in.GetLineNum(), c.line + frame_lines) << c.body;
    EXPECT_EQ(m.GetNumImages(), 0) << c.body;
  }
}

// The text with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

struct MissingCase {
  std::string body;   // after the text header's 3 lines
  const char* error;  // behind "DataBaseIn::RestoreObject: "
  const char* at;     // the first line holding this is the one reported
};

// A record without a field its object cannot do without is refused, not loaded with a made-up
// value: at the unknown field that most likely was that field's name, else at the record's first
// line. Nothing of the project stays in the manager.
TEST(ProjectReader, RecordWithoutARequiredFieldIsRefusedAtItsPlace) {
  const std::string one = frames_text({""});
  // Each with the fewest vertices the writer writes a body for.
  const auto verts = [](int n) {
    std::string v;
    for (int i = 0; i < n; ++i) v += "Vert {\n}\n";
    return v;
  };
  const std::string vertex_objects =
      "PMask {\nMProp 0\nMHTProp 0\nCol 1 1 1 1\nFrms 0 1\n" + verts(3) + "}\n" +
      "LineStrip {\nCol 1 1 1 1\nFrms 0 1\n" + verts(2) + "}\n" + "FocalGizmo {\nFrms 0 1\n" +
      verts(12) + "}\n";
  const MissingCase cases[] = {
      {frames_text({"FP2D {\nVecr 1 2\nFP3Di 0\n}\n"}), "FP2D without Vec2", "Vecr"},
      {frames_text({"FP2D {\nFP3Di 0\n}\n"}), "FP2D without Vec2", "FP2D"},
      {replaced(one, "\nFileIndex", "\nFileIndez"), "FImage without FileIndex", "FileIndez"},
      {replaced(one, "\nFlgs 0", "\nIndex 0"), "FImage without Flgs", "FImage"},
      {replaced(one, "AVec", "CVec"), "FImage without AVec", "FImage"},
      {replaced(one, "RadDistType 0\n", ""), "FImage without RadDistType", "FImage"},
      {replaced(one, "DeintMethod", "DeintMethoe"), "CTrackMgr without DeintMethod", "DeintMethoe"},
      {replaced(one, "TopFieldFirst 1\n", ""), "CTrackMgr without TopFieldFirst", "CTrackMgr"},
      {frames_text({}, "FMapSphere {\nFP3D {\nVec3 1 2 3\nId 0\nCR 1\n}\n}\n"), "FP3D without CS",
       "CR"},
      {frames_text({}, "FMapSphere {\nFP3D {\nCS 1\nId 0\n}\n}\n"), "FP3D without Vec3", "FP3D"},
      {frames_text({}, replaced(vertex_objects, "Col", "Cop")), "PMask without Col", "Cop"},
      {frames_text({}, replaced(vertex_objects, "MHTProp 0\n", "")), "PMask without MHTProp",
       "PMask"},
      {frames_text({}, replaced(vertex_objects, "LineStrip {\nCol 1 1 1 1\n", "LineStrip {\n")),
       "LineStrip without Col", "LineStrip"},
      {frames_text({},
                   replaced(vertex_objects, "FocalGizmo {\nFrms 0 1", "FocalGizmo {\nFrns 0 1")),
       "FocalGizmo without Frms", "Frns"},
  };
  for (const auto& c : cases) {
    CameraTrackingManager m;
    install_map(m);
    TempFile f(header_of('a') + c.body);
    DataBaseIn in;
    EXPECT_EQ(thrown_text([&] {
                in.Open(f.Path());
                in.Read(&m);
              }),
              std::string("DataBaseIn::RestoreObject: ") + c.error)
        << c.body;
    const size_t at = c.body.find(c.at);
    EXPECT_EQ(in.GetLineNum(), 4 + std::count(c.body.begin(), c.body.begin() + at, '\n')) << c.body;
    EXPECT_EQ(m.GetNumImages(), 0) << c.body;
  }
  // Without enough vertices the writer leaves a vertex object's body out; a body with fewer lost
  // some.
  CameraTrackingManager m;
  install_map(m);
  EXPECT_EQ(read_body('a', frames_text({}, "PMask {\n}\nLineStrip {\n}\nFocalGizmo {\n}\n"), &m),
            "");
  EXPECT_EQ(read_body('a', frames_text({}, vertex_objects), &m), "");
  EXPECT_EQ(read_body('a', frames_text({}, replaced(vertex_objects, "Vert {\n}\n", "")), &m),
            "DataBaseIn::RestoreObject: PMask with 2 vertices: it needs 3");
}

// Binary: an id turned into another the record knows leaves the field out; the refusal's offset
// is the record's id byte.
TEST(ProjectReader, BinaryRecordWithoutARequiredFieldIsRefusedAtItsOffset) {
  const std::string frame = binary_frame_fields();
  const std::string manager = kBinaryManager;
  struct {
    std::string frame;
    const char* error;
  } cases[] = {
      {replaced(frame, std::string("\x27\x00", 2), std::string("\x26\x00", 2)),
       "DataBaseIn::RestoreObject: FImage without Flgs"},
      {frame.substr(0, frame.find('\x50')), "DataBaseIn::RestoreObject: FImage without its camera"},
  };
  for (const auto& c : cases) {
    CameraTrackingManager m;
    install_map(m);
    TempFile f(header_of('b') + manager + "\x63\x10" + c.frame + "\x11\x11");
    DataBaseIn in;
    EXPECT_EQ(thrown_text([&] {
                in.Open(f.Path());
                in.Read(&m);
              }),
              c.error);
    EXPECT_EQ(in.GetErrorOffset(), static_cast<long>(std::strlen(header_of('b')) + manager.size()));
    EXPECT_EQ(m.GetNumImages(), 0);
  }
  CameraTrackingManager m;
  install_map(m);
  EXPECT_EQ(read_body('b', manager + "\x63\x10" + frame + "\x11\x11", &m), "");
  EXPECT_EQ(m.GetNumImages(), 1);
}

// Re-linking.

TEST(ProjectRelink, OneFrameGetsOnlyIts3DLinks) {
  LogCapture log;
  CameraTrackingManager m;
  install_map(m);
  ASSERT_EQ(read_body('a',
                      frames_text({fp2d("FP3Di 1\n")},
                                  "Frms 0 0 2\nFMapSphere {\n" + fp3d(0) + fp3d(1) + "}\n"),
                      &m),
            "");
  const auto& p = m.GetFeatureImageList()[0]->GetFPointList()[0];
  EXPECT_EQ(p->GetFeaturePoint3D().GetPtr(), m.GetFeatureMap()->GetFPoint3DList()[1].GetPtr());
  EXPECT_TRUE(log.Has("Notice: image list size < 2"));
  EXPECT_EQ(m.GetFrameStep(), 2);
  EXPECT_TRUE(m.GetFeatureMap()->GetFeatureImageList().empty());
}

// The reader refuses a 3-D index past the list (the index table below); the linking itself, given
// such an index, logs it and leaves the point unlinked.
TEST(ProjectRelink, Bad3DIndicesAreLoggedAndLeftUnlinked) {
  for (int points : {5, 0}) {
    LogCapture log;
    CameraTrackingManager m;
    const SharedPtr<TestFeatureMap> map = install_map(m);
    for (int i = 0; i < points; ++i) map->AddFPoint3D(new_point3d(0, 0, 1));
    SharedPtr<FeatureImage> frame = make_frame(&m, 0);
    m.AddFImage(frame);
    add_point(frame, 1, 2)->SetFeaturePoint3DIndex(7);
    SharedPtr<FeaturePoint2D> anchor = new_point(frame, 3, 4);
    anchor->SetBitMask(FeaturePoint2D::eAnchor);
    anchor->SetFeaturePoint3DIndex(7);
    frame->AddAnchor2D(anchor);
    PostProcessDataBaseIn(&m);
    const std::string range = std::to_string(points - 1);
    EXPECT_TRUE(
        log.Has("Warning: bad 3D point index 7 for 2D feature, valid range [0, " + range + "]"));
    EXPECT_TRUE(
        log.Has("Warning: bad 3D point index 7 for 2D anchor, valid range [0, " + range + "]"));
    EXPECT_TRUE(frame->GetFPointList()[0]->GetFeaturePoint3D().IsNull());
  }
}

// The stored range is kept, the names get the sequence folder, the first frame's camera becomes
// the initial camera.
TEST(ProjectRelink, RangeNamesAndInitialCamera) {
  CameraTrackingManager m;
  install_map(m);
  m.SetImageSequencePath("/stale");
  std::vector<std::string> frames(4, "Filename \"f.png\"\n");
  frames[1] = "";  // no name
  frames[0] += "CVec 1 2 3\n";
  ASSERT_EQ(read_body('a', frames_text(frames, "Frms 1 3 2\nPath \"/data\"\n"), &m), "");
  EXPECT_EQ(m.GetStartFrame(), 1);
  EXPECT_EQ(m.GetEndFrame(), 3);
  EXPECT_EQ(m.GetFrameStep(), 2);
  EXPECT_EQ(m.GetFeatureImageList()[0]->GetFileName(), "/data/f.png");
  EXPECT_EQ(m.GetFeatureImageList()[1]->GetFileName(), "");
  ASSERT_NE(m.GetInitCamera(), nullptr);
  EXPECT_EQ(m.GetInitCamera()->C()[2], 3.0);
  // Without Path the names stay as stored: an earlier project's folder is not put in front.
  m.SetImageSequencePath("/stale");
  ASSERT_EQ(read_body('a', frames_text({"Filename \"/x/a.png\"\n"}), &m), "");
  EXPECT_EQ(m.GetFeatureImageList()[0]->GetFileName(), "/x/a.png");
  EXPECT_EQ(m.GetImageSequencePath(), nullptr);
}

// A free-move reconstruction gets the loaded frames as its incremental frames too, and its final
// error from them.
TEST(ProjectRelink, FreeMoveReconstructionTakesTheFramesAsItsIncrementalOnes) {
  CameraTrackingManager m;
  const std::string frame = "FP2D {\nVec2 100 80\nFP3Di 0\nnFP2Di 0\nnFCSup 1\n}\n";
  const std::string last = "FP2D {\nVec2 100 80\nFP3Di 0\n}\n";
  ASSERT_EQ(read_body('a',
                      frames_text({frame, frame, last},
                                  "FMapFreeMove {\nFP3D {\nVec3 0.5 -0.25 12\nId 0\nCS 1\n}\n}\n"),
                      &m),
            "");
  const auto* map = dynamic_cast<const FeatureMapMove*>(m.GetFeatureMap().GetPtr());
  ASSERT_NE(map, nullptr);
  const auto& frames = m.GetFeatureImageList();
  ASSERT_EQ(map->GetIncrementalFImageList().size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(map->GetIncrementalFImageList()[i].GetPtr(), frames[i].GetPtr());
  EXPECT_EQ(map->GetFinalRMSE(), FeatureMapMove::GetRMSE(frames, true, false));
  EXPECT_LT(map->GetFinalRMSE(), 1e10);
}

// Frame 0 links into frame 1 by position per kind; the stored support mask comes back exactly.
TEST(ProjectRelink, TracksLinkByKindWithTheirSupportMask) {
  CameraTrackingManager m;
  install_map(m);
  const std::string f0 = fp2d("nFP2Di 0\nnFCSup 0\n") +           // feature 0 -> feature 0, mask 0
                         fp2d("nFP2Di 1\nnFCSup 32\n") +          // feature 1 -> feature 1, mask 32
                         fp2d() +                                 // no link
                         fp2d("Flgs 64\nnFP2Di 0\nnFCSup 97\n");  // anchor 0 -> anchor 0
  const std::string f1 = fp2d() + fp2d() + fp2d("Flgs 64\n");
  ASSERT_EQ(read_body('a', frames_text({f0, f1}), &m), "");
  const auto& a = m.GetFeatureImageList()[0];
  const auto& b = m.GetFeatureImageList()[1];
  const unsigned masks[] = {0, 32};
  for (int j = 0; j < 2; ++j) {
    const auto& c = a->GetFPointList()[j]->GetNextCorrespondence();
    ASSERT_FALSE(c.IsNull()) << j;
    EXPECT_EQ(c->GetSecondFPoint().GetPtr(), b->GetFPointList()[j].GetPtr());
    EXPECT_EQ(b->GetFPointList()[j]->GetPreviousCorrespondence().GetPtr(), c.GetPtr());
    EXPECT_EQ(c->GetSupportMask(), masks[j]);
    EXPECT_EQ(c->GetMatch(), 1.0f);
  }
  EXPECT_TRUE(a->GetFPointList()[2]->GetNextCorrespondence().IsNull());
  const auto& c = a->GetAnchor2DList()[0]->GetNextCorrespondence();
  ASSERT_FALSE(c.IsNull());
  EXPECT_EQ(c->GetSecondFPoint().GetPtr(), b->GetAnchor2DList()[0].GetPtr());
  EXPECT_EQ(c->GetSupportMask(), 97u);
}

struct ReferenceCase {
  std::vector<std::string> frames;  // the frames' bodies
  std::string map;                  // the 3-D points
  const char* error;                // behind "DataBaseIn::RestoreObject: "
  const char* at;                   // the reported line holds the n-th occurrence of this
  int nth;
};

// A reference that leads nowhere, or to a point another one reaches already, is refused at its
// own line once the list it points into is read: linked, it would be dropped, and a save would
// write the project without it.
TEST(ProjectRelink, ReferencesPastTheirListAreRefusedAtTheirLine) {
  const std::string link0 = "nFP2Di 0\nnFCSup 1\n";
  const ReferenceCase cases[] = {
      {{fp2d("FP3Di 2\n")}, fp3d(0) + fp3d(1),
       "FP3Di 2 outside [0, 1]: the project holds 2 3-D points", "FP3Di", 1},
      {{fp2d("FP3Di 0\n")}, "", "FP3Di 0 outside [0, -1]: the project holds 0 3-D points",
       "FP3Di", 1},
      {{fp2d("FP3Di -5\n")}, fp3d(0), "FP3Di -5: a negative index", "FP3Di", 1},
      {{fp2d("nFP2Di 2\nnFCSup 1\n"), fp2d() + fp2d()},
       "",
       "nFP2Di 2 outside [0, 1]: frame 1 holds 2 feature points",
       "nFP2Di",
       1},
      {{fp2d(link0) + fp2d(link0), fp2d()},
       "",
       "nFP2Di 0: the point in line 25 links to the same point of frame 1",
       "nFP2Di",
       2},
      {{fp2d("Flgs 64\n" + link0), fp2d()},
       "",
       "nFP2Di 0 outside [0, -1]: frame 1 holds 0 anchors",
       "nFP2Di",
       1},
      {{fp2d(), fp2d(link0)}, "", "nFP2Di in frame 1, the last: there is no next frame to link to",
       "nFP2Di", 1},
      {{fp2d("nFP2Di 0\n"), fp2d()}, "", "FP2D with nFP2Di but without nFCSup", "FP2D", 1},
      {{fp2d("nFCSup 1\n"), fp2d()}, "", "FP2D with nFCSup but without nFP2Di", "FP2D", 1},
  };
  for (const auto& c : cases) {
    CameraTrackingManager m;
    install_map(m);
    const std::string body =
        frames_text(c.frames, c.map.empty() ? "" : "FMapSphere {\n" + c.map + "}\n");
    TempFile f(header_of('a') + body);
    DataBaseIn in;
    EXPECT_EQ(thrown_text([&] {
                in.Open(f.Path());
                in.Read(&m);
              }),
              std::string("DataBaseIn::RestoreObject: ") + c.error);
    size_t at = 0;
    for (int k = 0; k < c.nth; ++k) at = body.find(c.at, k == 0 ? 0 : at + 1);
    EXPECT_EQ(in.GetLineNum(), 4 + std::count(body.begin(), body.begin() + at, '\n')) << c.error;
    EXPECT_EQ(m.GetNumImages(), 0) << c.error;
  }
}

// Positions above 32767 need the 32-bit load-time indices.
TEST(ProjectRelink, FortyThousandPointsKeepEveryLink) {
  const int n = 40000;
  CameraTrackingManager m;
  const SharedPtr<TestFeatureMap> map = install_map(m);
  SharedPtr<FeatureImage> f0 = make_frame(&m, 0), f1 = make_frame(&m, 0);
  m.AddFImage(f0);
  m.AddFImage(f1);
  for (int i = 0; i < n; ++i) {
    map->AddFPoint3D(new_point3d(i, 0, 1));
    add_point(f1, i, 1);
  }
  // Frame 0 links its points to frame 1's in reverse order.
  std::vector<SharedPtr<FeaturePoint2D>> first;
  for (int i = 0; i < n; ++i) {
    first.push_back(add_point(f0, i, 0));
    first.back()->SetFeaturePoint3D(map->GetFPoint3DList()[n - 1 - i]);
    link(first.back(), f1->GetFPointList()[n - 1 - i]);
  }
  for (char mode : {'a', 'b'}) {
    const std::string body = write_body(mode, [&](DataBaseOut& o) { o.Save(m); });
    CameraTrackingManager loaded;
    const SharedPtr<TestFeatureMap> loaded_map = install_map(loaded);
    ASSERT_EQ(read_body(mode, body, &loaded), "");
    const auto& g0 = loaded.GetFeatureImageList()[0]->GetFPointList();
    const auto& g1 = loaded.GetFeatureImageList()[1]->GetFPointList();
    ASSERT_EQ(g0.size(), static_cast<size_t>(n));
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const auto& c = g0[i]->GetNextCorrespondence();
      wrong +=
          c.IsNull() || c->GetSecondFPoint().GetPtr() != g1[n - 1 - i].GetPtr() ||
          g0[i]->GetFeaturePoint3D().GetPtr() != loaded_map->GetFPoint3DList()[n - 1 - i].GetPtr();
    }
    EXPECT_EQ(wrong, 0) << mode;
  }
}

}  // namespace
