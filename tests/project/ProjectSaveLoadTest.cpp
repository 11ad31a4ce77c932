#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

using sequence_files::Folder;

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
      vm::Vector3 pa(0, 0, 0), pb(0, 0, 0);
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
    for (const auto& l : log.lines) EXPECT_EQ(l.find("characters after"), l.npos) << l;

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
    EXPECT_STREQ(loaded.GetImageSequencePath(),
                 folder.Path("").substr(0, folder.Path("").size() - 1).c_str());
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
    for (int c = 0; c < 4; ++c)
      expect_float(ma.GetFaceColor()[c], mb.GetFaceColor()[c], binary, "mask colour");
    const LineStrip& la = va.GetLineStripList().front();
    const LineStrip& lb = vb.GetLineStripList().front();
    expect_vertex_objects_equal(la, lb, binary);
    for (int c = 0; c < 4; ++c)
      expect_float(la.GetLineColor()[c], lb.GetLineColor()[c], binary, "line colour");
    expect_vertex_objects_equal(va.GetFocalGizmoList().front(), vb.GetFocalGizmoList().front(),
                                binary);

    const KVRObject* sa = original.GetScene().GetChildrenBegin();
    const KVRObject* sb = loaded.GetScene().GetChildrenBegin();
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(dump_words(*sa), dump_words(*sb));
    EXPECT_EQ(stray_files(folder), 0);
  }
}

// The file's lines up to `at`: the line number a reader reports there.
long line_at(const std::string& file, size_t at) {
  return 1 + static_cast<long>(std::count(file.begin(), file.begin() + at, '\n'));
}

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The fixture project, saved as p.tpj in its folder.
struct SavedProject {
  explicit SavedProject(bool ascii) {
    make_project(tracker, folder);
    saved = FileIO::SaveProject(tracker, name.c_str(), ascii);
  }
  std::string Bytes() const { return read_file(name); }
  // The project saved again in the mode, as bytes.
  std::string InMode(bool ascii) {
    EXPECT_TRUE(FileIO::SaveProject(tracker, name.c_str(), ascii));
    return Bytes();
  }

  Folder folder;
  uic::MetaCTracker tracker;
  const std::string name = folder.Path("p.tpj");
  bool saved = false;
};

std::string load_failure(const std::string& name, const std::string& error, long line) {
  return "Warning: \"" + name + "\"\nfailed with error: " + error + " in line " +
         std::to_string(line);
}

TEST(ProjectSaveLoad, NotAProjectLeavesTheTrackerUnchanged) {
  LogCapture log;
  Folder folder;
  uic::MetaCTracker t;
  make_project(t, folder);
  const std::string name = folder.Write("x.tpj", "MKRQ\nVersion 1.0\nMode ascii\nMKR {\n");
  EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &t));
  EXPECT_TRUE(log.Has(load_failure(name, "DataBaseIn::Open: wrong magic number", 2)));
  EXPECT_EQ(t.GetNumImages(), 6);
  EXPECT_FALSE(FileIO::LoadProject(nullptr, &t));
  EXPECT_TRUE(log.Has("Warning: name is Null"));
}

// A file that ends inside the tracking manager fails with the line reached, and leaves the
// manager empty: a later save cannot put a half-restored project over a good file.
TEST(ProjectSaveLoad, TruncatedFileFailsAndLeavesTheManagerEmpty) {
  LogCapture log;
  SavedProject p(true);
  ASSERT_TRUE(p.saved);
  uic::MetaCTracker& t = p.tracker;
  const std::string& name = p.name;
  const std::string file = p.Bytes();
  const size_t cut = file.find("FP2D", file.size() / 2) + 2;
  p.folder.Write("p.tpj", file.substr(0, cut));
  EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &t));
  EXPECT_TRUE(log.Has(load_failure(name, "unexpected end of file", line_at(file, cut))));
  EXPECT_EQ(t.GetNumImages(), 0);
  EXPECT_EQ(t.GetVertexObjectPool().GetNumPolygonMasks(), 0u);
  EXPECT_TRUE(t.GetFeatureMap()->GetFPoint3DList().empty());
}

TEST(ProjectSaveLoad, RefusedImageListFailsAfterTheDataIsLoaded) {
  LogCapture log;
  SavedProject p(false);
  ASSERT_TRUE(p.saved);
  const std::string& name = p.name;
  for (int i = 0; i < 6; ++i) {
    std::string file = "f";
    file += std::to_string(i);
    file += ".ppm";
    std::remove(p.folder.Path(file).c_str());
  }
  uic::MetaCTracker loaded;
  install_map(loaded);
  EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &loaded));
  // Binary bodies count no lines: the header's four.
  EXPECT_TRUE(log.Has(load_failure(
      name, "unable to load image(s): the first frame \"" + p.folder.Path("f0.ppm") +
                "\" does not exist",
      4)));
  EXPECT_EQ(loaded.GetNumImages(), 6);
  EXPECT_EQ(loaded.GetFeatureImageList()[5]->GetFPointList().size(), 4u);
  // The chunks were not read: the scene holds its fixed objects only.
  for (const KVRObject* o = loaded.GetScene().GetChildrenBegin(); o != nullptr; o = o->GetNext())
    EXPECT_FALSE(o->IsUser3DObject()) << o->GetObjectType();
}

// A sequence folder that is gone, or a first frame that is gone or unreadable, is named, with
// the line that names it (before, every such project failed with "unable to load image(s)" at the
// file's last line, naming neither).
TEST(ProjectSaveLoad, MissingImagesAreNamedWithTheLineThatNamesThem) {
  SavedProject p(true);
  ASSERT_TRUE(p.saved);
  const std::string file = p.Bytes();
  const std::string folder = p.folder.Path("");
  const std::string path = folder.substr(0, folder.size() - 1);
  struct {
    std::string file;
    std::string error;
    std::string line_of;  // the line holding this is named
  } cases[] = {
      {replace_first(file, "\tPath \"" + path + "\"", "\tPath \"" + path + "-gone\""),
       "unable to load image(s): the sequence folder \"" + path + "-gone\" (Path) does not exist",
       "\tPath "},
      {replace_first(file, "\"f0.ppm\"", "\"f9.ppm\""),
       "unable to load image(s): the first frame \"" + path + "/f9.ppm\" does not exist",
       "\tFilename "},
      {replace_first(file, "\"f0.ppm\"", "\"p.tpj\""),
       "unable to load image(s): the first frame \"" + path + "/p.tpj\" cannot be read",
       "\tFilename "},
  };
  for (const auto& c : cases) {
    const std::string name = p.folder.Write("damaged.tpj", c.file);
    LogCapture log;
    uic::MetaCTracker loaded;
    install_map(loaded);
    std::string error;
    EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error));
    const long line = line_at(c.file, c.file.find(c.line_of));
    EXPECT_TRUE(log.Has(load_failure(name, c.error, line))) << log.lines.back();
    EXPECT_EQ(error, c.error + " in line " + std::to_string(line));
  }
}

// A save that cannot complete leaves the previous file as it was and no temporary file.
TEST(ProjectSaveLoad, FailedSaveKeepsThePreviousFile) {
  LogCapture log;
  SavedProject p(true);
  ASSERT_TRUE(p.saved);
  uic::MetaCTracker& t = p.tracker;
  const Folder& folder = p.folder;
  const std::string& name = p.name;
  const std::string good = p.Bytes();

  EXPECT_FALSE(FileIO::SaveProject(t, "/nonexistent-folder/p.tpj", true));
  EXPECT_TRUE(log.Has("Warning: open \"/nonexistent-folder/p.tpj\" failed!"));
  EXPECT_FALSE(FileIO::SaveProject(t, nullptr, true));

  // A full disk, in a child: the file may grow to 1000 bytes only.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(FileIO::SaveProject(t, name.c_str(), false) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(name), good);
  EXPECT_EQ(stray_files(folder), 0);

  // Strings the reader could not take back: a double quote in text mode, 65536 bytes in either.
  SharedPtr<FeaturePoint3D> point = t.GetFeatureMap()->GetFPoint3DList()[0];
  point->SetName("say \"cheese\"");
  log.lines.clear();
  EXPECT_FALSE(FileIO::SaveProject(t, name.c_str(), true));
  EXPECT_TRUE(
      log.Has("Warning: a string with a double quote can't be read back in text mode: "
              "\"say \"cheese\"\""));
  EXPECT_EQ(read_file(name), good);
  const std::string binary = folder.Path("b.tpj");
  EXPECT_TRUE(FileIO::SaveProject(t, binary.c_str(), false));
  point->SetName(std::string(65536, 'n').c_str());
  EXPECT_FALSE(FileIO::SaveProject(t, name.c_str(), true));
  EXPECT_FALSE(FileIO::SaveProject(t, binary.c_str(), false));
  EXPECT_TRUE(log.Has("Warning: a string of 65536 bytes can't be read back (at most 65535)"));
  EXPECT_EQ(read_file(name), good);
  EXPECT_EQ(stray_files(folder), 0);
}

struct DamageCase {
  bool ascii;
  std::string from, to;  // the first `from` after the header becomes `to`
  const char* error;
};

// Damaged files fail with their message and the line reached; the limits of tokens, numbers and
// strings hold inside a file.
TEST(ProjectSaveLoad, DamagedFilesFailWithMessageAndLine) {
  SavedProject p(false);
  const Folder& folder = p.folder;
  const std::string& name = p.name;
  const std::string files[2] = {p.InMode(false), p.InMode(true)};
  const std::string long_name = std::string(65536, 'n');
  const DamageCase cases[] = {
      {true, "Version 1.0", "Version 2.0", "DataBaseIn::Open: wrong version"},
      {true, "Mode ascii", "Mode text", "DataBaseIn::Open: unknown Mode"},
      {false, "Endian big", "Endian odd", "DataBaseIn::Open: unknown Endian"},
      {true, "CTrackMgr", "CTrackMgx", "DataBaseIn::Read: unexpected ident"},
      {true, "FImage {", "FImage (", "DataBase::RestoreObject: missing separator"},
      {true, "FileIndex", "FileIndexFileIndex", "FileScanner::GetAToken: buffer overflow"},
      {true, "FileIndex 10", "FileIndex 1000000000000000",
       "FileScanner::GetAToken: buffer overflow"},
      {true, "FileIndex 10", "FileIndex 1O", "FileScanner::GetAInt: invalid format"},
      {true, "PixelSizeX 0.0123", "PixelSizeX 0." + std::string(63, '1'),
       "FileScanner::GetAToken: buffer overflow"},
      {true, "PixelSizeX 0.0123", "PixelSizeX x", "FileScanner::GetAFloat: invalid format"},
      {true, "\"point 0\"", "\"" + long_name + "\"", "FileScanner::GetBString: buffer overflow"},
      {true, "Name \"point 0\"", "Name point", "DataBaseIn::GetString: missing \""},
      {true, "Data [", "Data (", "Vertex::CheckForField: can't find vector begin"},
      {true, "0  1 ,", "0  1 ;", "Vertex::CheckForField:  \",\" expected"},
      {false, "point 0", long_name, "FileScanner::GetBString: buffer overflow"},
      {false, std::string("\x25\x28", 2), "\x25" + std::string(10, '\x01') + std::string(1, '\0'),
       "FileScanner::GetBInt: invalid format"},
      {false, std::string("\x94\x13", 2), "\x94\x15",
       "Vertex::CheckForField: can't find vector begin"},
      {false, std::string("\x13\x41", 2), "\x13\x42",
       "Vertex::CheckForField: BIN_VECTOR2 expected"},
      {false, std::string("\x08\x10", 2), "\x09\x10", "MKR ID expected"},
      {false, std::string("\x08\x10", 2), "\x08\x11", "start separator expected"},
      {true, "MKR {", "MKS {", "MKR id expected"},
      {true, "MKR {", "MKR (", "missing {"},
      {true, "Obj3D {", "Obj3D (", "missing {"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::string file = files[c.ascii];
    const size_t at =
        file.find(c.from, c.from[0] == 'V' || c.from[0] == 'M' || c.from[0] == 'E' ? 0 : 30);
    ASSERT_NE(at, std::string::npos) << c.from;
    file.replace(at, c.from.size(), c.to);
    folder.Write("p.tpj", file);
    uic::MetaCTracker loaded;
    install_map(loaded);
    EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &loaded)) << c.error;
    const long line = c.ascii ? line_at(file, at) : 4;
    EXPECT_TRUE(log.Has(load_failure(name, c.error, line))) << c.error << "\n" << log.lines.back();
  }
}

}  // namespace

namespace {

bool logged_part(const LogCapture& log, const std::string& part) {
  for (const auto& l : log.lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// One flipped byte in the name of a field a record can do without (a 3-D point's name) costs that
// field's value alone: every frame, point and link is still read, the unknown name is reported,
// and the load says what it left out.
TEST(ProjectSaveLoad, UnknownFieldCostsOnlyItsValue) {
  SavedProject p(true);
  ASSERT_TRUE(p.saved);
  std::string file = p.Bytes();
  const size_t at = file.find("\tName");
  ASSERT_NE(at, std::string::npos);
  file[at + 2] = 'b';
  p.folder.Write("p.tpj", file);
  LogCapture log;
  uic::MetaCTracker loaded;
  install_map(loaded);
  std::string skipped = "x";
  ASSERT_TRUE(FileIO::LoadProject(p.name.c_str(), &loaded, &skipped));
  EXPECT_EQ(skipped, "Nbme");
  EXPECT_TRUE(
      log.Has("Warning: \"" + p.name + "\" was read without the fields it does not know: Nbme"));
  ASSERT_EQ(loaded.GetNumImages(), p.tracker.GetNumImages());
  for (int i = 0; i < loaded.GetNumImages(); ++i) {
    EXPECT_EQ(loaded.GetFeatureImageList()[i]->GetFPointList().size(),
              p.tracker.GetFeatureImageList()[i]->GetFPointList().size())
        << i;
    EXPECT_EQ(loaded.GetFeatureImageList()[i]->GetAnchor2DList().size(),
              p.tracker.GetFeatureImageList()[i]->GetAnchor2DList().size())
        << i;
  }
  EXPECT_EQ(loaded.GetFeatureMap()->GetFPoint3DList().size(),
            p.tracker.GetFeatureMap()->GetFPoint3DList().size());
  EXPECT_EQ(loaded.GetVertexObjectPool().GetNumPolygonMasks(),
            p.tracker.GetVertexObjectPool().GetNumPolygonMasks());
  // The file read whole names nothing.
  ASSERT_TRUE(FileIO::SaveProject(p.tracker, p.name.c_str(), true));
  ASSERT_TRUE(FileIO::LoadProject(p.name.c_str(), &loaded, &skipped));
  EXPECT_EQ(skipped, "");
}

// One flipped byte that turns the name of a field its object cannot do without into an unknown
// name, or into another field of the record, refuses the file at that field's line (binary bodies
// count no lines): the point, frame or 3-D point is not loaded with a made-up value, and nothing
// of the project stays to be saved over the file.
TEST(ProjectSaveLoad, AFlippedNameOfARequiredFieldRefusesTheFileAtItsLine) {
  SavedProject p(false);
  const std::string files[2] = {p.InMode(false), p.InMode(true)};
  const DamageCase cases[] = {
      {true, "\tVec2 ", "\tVecr ", "DataBaseIn::RestoreObject: FP2D without Vec2"},
      {true, "\tCS ", "\tCR ", "DataBaseIn::RestoreObject: FP3D without CS"},
      {true, "\tPixelSizeY ", "\tPixelSizeX ",
       "DataBaseIn::RestoreObject: FImage without PixelSizeY"},
      // Frame 0's Flgs 0 turned into Index, 3-D point 0's CS 1 into Flgs.
      {false, std::string("\x25\x28\x26\x00\x27\x00", 6),
       std::string("\x25\x28\x26\x00\x26\x00", 6),
       "DataBaseIn::RestoreObject: FImage without Flgs"},
      {false, std::string("\x20\x00\x21\x04", 4), std::string("\x20\x00\x27\x04", 4),
       "DataBaseIn::RestoreObject: FP3D without CS"},
      // A link's support: the link alone would be read with none.
      {true, "\tnFCSup ", "\tnFCSuq ",
       "DataBaseIn::RestoreObject: FP2D with nFP2Di but without nFCSup"},
  };
  for (const auto& c : cases) {
    std::string file = files[c.ascii];
    const size_t at = file.find(c.from, 30);
    ASSERT_NE(at, std::string::npos) << c.error;
    file.replace(at, c.from.size(), c.to);
    p.folder.Write("p.tpj", file);
    LogCapture log;
    uic::MetaCTracker loaded;
    install_map(loaded);
    std::string error;
    EXPECT_FALSE(FileIO::LoadProject(p.name.c_str(), &loaded, nullptr, &error)) << c.error;
    // Text: the PixelSizeX line is a known field; the frame's first line is reported.
    const size_t line_of = c.to == "\tPixelSizeX " ? file.rfind("FImage", at) : at;
    const long line = c.ascii ? line_at(file, line_of) : 4;
    EXPECT_TRUE(log.Has(load_failure(p.name, c.error, line))) << c.error << "\n"
                                                              << log.lines.back();
    // The user's reason: the line of a text file, the byte of a binary one (its record or field,
    // not beyond the damage).
    const std::string reason = std::string(c.error).substr(std::string(c.error).find(": ") + 2);
    if (c.ascii) {
      EXPECT_EQ(error, reason + " in line " + std::to_string(line));
    } else {
      const std::string prefix = reason + " at byte ";
      ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
      const long byte = std::stol(error.substr(prefix.size()));
      EXPECT_GT(byte, 30) << error;
      EXPECT_LE(byte, static_cast<long>(at)) << error;
    }
    EXPECT_EQ(loaded.GetNumImages(), 0) << c.error;
  }
}

struct DamagedNumberCase {
  const char* after;  // the damaged line is the first `token` line after this text
  const char* token;
  std::string values;  // in place of the line's values
  const char* error;   // the user's reason, before " in line N"
};

// A damaged number is refused at its line, with the reason: read as another number it would
// change the solve, and a save would make that permanent. So is a number the field cannot hold.
// Before, a frame's Flgs 4294967297 was read as 0, a 2-D point's Flgs -1 dropped the point,
// FP3Di 99999 or -5 dropped its link, RadDistType 7 became 0, and CVec nan, CVec 1e999 and
// PixelSizeX 0 were refused at the frame's closing brace.
TEST(ProjectSaveLoad, DamagedNumbersAreRefusedAtTheirLine) {
  SavedProject p(true);
  const std::string file = p.Bytes();
  const DamagedNumberCase cases[] = {
      {"FImage", "HVec", "62x1.86820 3.25 320.5", "invalid format"},
      {"FImage", "PixelSizeX", "0.0217,89388", "invalid format"},
      {"FP2D", "Vec2", "3a0.76993 20", "invalid format"},
      {"FImage", "Width", " 0", "Width 0 outside [1, 65535]"},
      {"FImage", "Width", " -640", "Width -640 outside [1, 65535]"},
      {"FImage", "Height", " 65536", "Height 65536 outside [1, 65535]"},
      {"FImage", "Flgs", "4294967297", "Flgs 4294967297 outside [0, 4294967295]"},
      {"FP2D", "Flgs", "-1", "Flgs -1 outside [0, 4294967295]"},
      {"FP2D", "FP3Di", "99999", "FP3Di 99999 outside [0, 7]: the project holds 8 3-D points"},
      {"FP2D", "FP3Di", "-5", "FP3Di -5: a negative index"},
      {"FImage", "RadDistType", "7", "RadDistType 7 outside [0, 4]"},
      {"FImage", "CVec", "nan 0 2", "CVec holds a value that is not finite"},
      {"FImage", "CVec", "1e999 0 2", "CVec holds a value that is not finite"},
      {"FImage", "AVec", "0 0 0", "AVec is the zero vector"},
      {"FImage", "HVec", "inf 0 0", "HVec holds a value that is not finite"},
      {"FImage", "PixelSizeX", "0", "PixelSizeX 0 is not above 0"},
      {"FImage", "PixelSizeY", "nan", "PixelSizeY holds a value that is not finite"},
      {"FImage", "RadDistK3", "1e999", "RadDistK3 holds a value that is not finite"},
      {"FP2D", "Vec2", "1 nan", "Vec2 holds a value that is not finite"},
      {"FP3D", "Vec3", "inf 2 3", "Vec3 holds a value that is not finite"},
      {"PMask", "Col", "0.25 nan 0.75 0.5", "Col holds a value that is not finite"},
  };
  for (const auto& c : cases) {
    std::string damaged = file;
    const size_t at = damaged.find(std::string("\t") + c.token + " ", damaged.find(c.after));
    ASSERT_NE(at, std::string::npos) << c.token;
    const size_t values = damaged.find(' ', at) + 1;
    damaged.replace(values, damaged.find('\n', at) - values, c.values);
    p.folder.Write("p.tpj", damaged);
    uic::MetaCTracker loaded;
    install_map(loaded);
    std::string error;
    EXPECT_FALSE(FileIO::LoadProject(p.name.c_str(), &loaded, nullptr, &error)) << c.token;
    EXPECT_EQ(error, c.error + std::string(" in line ") + std::to_string(line_at(damaged, at)))
        << c.token << " " << c.values;
    EXPECT_EQ(loaded.GetNumImages(), 0) << c.token;
  }
}

// A lost brace is named where it is missing, not at the end of the file (before: "unexpected end
// of file" at the last line).
TEST(ProjectSaveLoad, ALostBraceIsRefusedWhereItIsMissing) {
  SavedProject p(true);
  const std::string file = p.Bytes();
  struct {
    const char* after;  // the first line after this that is `line` is removed
    const char* line;
    const char* error;
  } cases[] = {
      {"\t\tFP2D {", "\t\t}\n", "FP2D is no field of FP2D: a \"{\" or \"}\" is missing"},
      {"\tFImage {", "\t}\n", "FImage is no field of FImage: a \"{\" or \"}\" is missing"},
      {"\t\tFP2D {", "\t\tFP2D {\n", "Vec2 is no field of FImage: a \"{\" or \"}\" is missing"},
      {"\t\t\tData [", "\t\t\tData [\n",
       "a number (1) where a field of Vert belongs"},
  };
  for (const auto& c : cases) {
    std::string damaged = file;
    const size_t at = damaged.find("\n" + std::string(c.line), damaged.find(c.after) - 1) + 1;
    ASSERT_NE(at, 0u) << c.line;
    damaged.erase(at, std::string(c.line).size());
    p.folder.Write("p.tpj", damaged);
    uic::MetaCTracker loaded;
    install_map(loaded);
    std::string error;
    EXPECT_FALSE(FileIO::LoadProject(p.name.c_str(), &loaded, nullptr, &error)) << c.line;
    EXPECT_EQ(error, c.error + std::string(" in line ") + std::to_string(line_at(damaged, at)))
        << c.line;
  }
}

// A project goes back into the pool's reconstruction of the kind that solved it, whichever of the
// two is current when it is opened: a rotation solve opened after a free-move one (or the other
// way round) is refined by its own kind, with its own points.
TEST(ProjectSaveLoad, AProjectIsRestoredIntoTheReconstructionOfItsKind) {
  Folder folder;
  uic::MetaCTracker made;
  make_project(made, folder);
  const ListFP3D points = made.GetFeatureMap()->GetFPoint3DList();
  CameraTrackingPool& pool = made.GetCameraTrackingPoolRef();
  std::string names[2];
  for (int sphere = 0; sphere < 2; ++sphere) {
    SharedPtr<FeatureMap> kind;
    if (sphere)
      kind = pool.m_fmap_sphere;
    else
      kind = pool.m_fmap_move;
    kind->ClearAll();
    for (const auto& p : points) kind->AddFPoint3D(p);
    made.SetFeatureMap(kind);
    names[sphere] = folder.Path(sphere ? "turn.tpj" : "move.tpj");
    ASSERT_TRUE(FileIO::SaveProject(made, names[sphere].c_str(), true));
  }
  uic::MetaCTracker opened;  // its current reconstruction is the free-move one
  const CameraTrackingPool& own = opened.GetCameraTrackingPool();
  for (int sphere : {1, 0, 1}) {
    ASSERT_TRUE(FileIO::LoadProject(names[sphere].c_str(), &opened)) << names[sphere];
    const FeatureMap* current = opened.GetFeatureMap().GetPtr();
    const FeatureMap* expected =
        sphere ? static_cast<const FeatureMap*>(own.m_fmap_sphere.GetPtr()) : own.m_fmap_move.GetPtr();
    EXPECT_EQ(current, expected) << names[sphere];
    EXPECT_EQ(current->GetEstimationMethod(), sphere ? FeatureMap::ePan : FeatureMap::eFreeMove);
    EXPECT_EQ(current->GetFPoint3DList().size(), points.size()) << names[sphere];
    // The other kind keeps nothing of an earlier project.
    const FeatureMap* other =
        sphere ? static_cast<const FeatureMap*>(own.m_fmap_move.GetPtr()) : own.m_fmap_sphere.GetPtr();
    EXPECT_TRUE(other->GetFPoint3DList().empty()) << names[sphere];
  }
}

struct EndCase {
  bool ascii;
  std::string tail_from, tail_to;  // the file's last bytes `tail_from` become `tail_to`
  const char* error;
};

// A project whose objects closed before the end of the file, or which lacks its last separator,
// did not load whole.
TEST(ProjectSaveLoad, ProjectThatEndsEarlyFails) {
  SavedProject p(false);
  const std::string files[2] = {p.InMode(false), p.InMode(true)};
  const EndCase cases[] = {
      {true, "}\n}\n", "}\n", "unexpected end of file"},
      {true, "}\n}\n", "}\n}\nFImage {\n}\n", "data after the end of the project"},
      {true, "}\n}\n", "}\nFImage\n", "end of MKR expected"},
      {false, "\x11\x11", "\x11\x11\x11", "data after the end of the project"},
      {false, "\x11\x11", "\x11", "unexpected end of file"},
  };
  for (const auto& c : cases) {
    std::string file = files[c.ascii];
    ASSERT_EQ(file.substr(file.size() - c.tail_from.size()), c.tail_from);
    file.replace(file.size() - c.tail_from.size(), c.tail_from.size(), c.tail_to);
    p.folder.Write("p.tpj", file);
    LogCapture log;
    uic::MetaCTracker loaded;
    install_map(loaded);
    EXPECT_FALSE(FileIO::LoadProject(p.name.c_str(), &loaded)) << c.error;
    EXPECT_TRUE(logged_part(log, std::string("failed with error: ") + c.error)) << c.error;
  }
  // Blank lines after the end are no data.
  p.folder.Write("p.tpj", files[1] + "\n \n");
  uic::MetaCTracker loaded;
  install_map(loaded);
  EXPECT_TRUE(FileIO::LoadProject(p.name.c_str(), &loaded));
}

}  // namespace
