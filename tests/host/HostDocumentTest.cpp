// The stand-in host document: what the insertion relies on, and its text that reads back exactly.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "host/HostFixture.h"
#include "program/HostScript.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseMaterial.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "sdk/HostApi.h"

namespace {

// Builds small scenes through the SDK calls and checks the object tree, materials, keys, memory
// counts and the saved text. Objects start detached, become part of a document or of a parent by
// insertion, and are then freed with their owner; a test frees by hand only what stays loose. The
// text tests share a helper that writes a document to a string, so a document and its read-back
// copy can be compared whole. The fixture resets the host around each test, which is why the
// active document starts empty.
class HostDocument : public HostTest {
 protected:
  // The object comes back detached and belongs to the caller until it is inserted. The result of
  // Alloc is used unchecked, so this helper is not for tests that make allocations fail.
  static BaseObject* Null(const char* name) {
    BaseObject* o = BaseObject::Alloc(Onull);
    o->SetName(String(name));
    return o;
  }
  static std::string Text(const BaseDocument& d) {
    std::ostringstream out;
    host::WriteDocument(d, out);
    return out.str();
  }
};

// Follows the siblings only, without entering children, and joins their names with one space; a
// null start gives an empty text.
std::string names_below(const BaseObject* first) {
  std::string s;
  for (const BaseObject* o = first; o; o = o->GetNext()) s += (s.empty() ? "" : " ") + o->GetName().GetStd();
  return s;
}

TEST_F(HostDocument, OneActiveDocumentEmptyAtStartAndAfterReset) {
  BaseDocument* d = GetActiveDocument();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetActiveDocument(), d);
  EXPECT_EQ(d->GetFirstObject(), nullptr);
  EXPECT_EQ(d->GetFirstMaterial(), nullptr);
  EXPECT_NE(d->GetBaseDraw(0), nullptr);
  EXPECT_EQ(d->GetBaseDraw(1), nullptr);
  // The object is left to the document on purpose: the reset has to clear it away. The active
  // document is then fetched again rather than reached through d, which dates from before the
  // reset.
  d->InsertObject(Null("a"), nullptr, nullptr);
  host::Reset();
  EXPECT_EQ(GetActiveDocument()->GetFirstObject(), nullptr);
}

TEST_F(HostDocument, NoPredecessorInsertsFirstAndAPredecessorAfterIt) {
  BaseDocument* d = GetActiveDocument();
  BaseObject* root = Null("root");
  BaseObject* a = Null("a");
  BaseObject* b = Null("b");
  BaseObject* c = Null("c");
  // Children can be hung under a parent that is not in the document yet.
  EXPECT_TRUE(d->InsertObject(a, root, nullptr));
  EXPECT_TRUE(d->InsertObject(b, root, nullptr));
  // Without a predecessor a child goes first, so b lands before a. Here c names a as predecessor
  // and no parent, and still ends up under root, right after a: "b a c".
  EXPECT_TRUE(d->InsertObject(c, nullptr, a));
  EXPECT_EQ(names_below(root->GetDown()), "b a c");
  EXPECT_EQ(a->GetUp(), root);
  // The subtree is loose so far: a has a parent but no document. Inserting root alone then gives
  // the whole subtree its document.
  EXPECT_EQ(a->GetDocument(), nullptr);
  EXPECT_TRUE(d->InsertObject(root, nullptr, nullptr));
  EXPECT_EQ(a->GetDocument(), d);
  EXPECT_EQ(root->GetUp(), nullptr);
  // Inserted objects and an object below itself are refused.
  EXPECT_FALSE(d->InsertObject(a, nullptr, nullptr));
  BaseObject* loose = Null("loose");
  // Here loose is named as its own predecessor. The refusal leaves it outside the document, so the
  // search below misses it and the test has to free it.
  EXPECT_FALSE(d->InsertObject(loose, nullptr, loose));
  EXPECT_EQ(d->SearchObject(String("c")), c);
  EXPECT_EQ(d->SearchObject(String("loose")), nullptr);
  BaseObject* twin = Null("root");
  // The last argument asks for a name not yet taken: "root" exists, so the second one becomes
  // "root.1".
  EXPECT_TRUE(d->InsertObject(twin, nullptr, nullptr, true));
  EXPECT_EQ(twin->GetName().GetStd(), "root.1");
  BaseObject::Free(loose);
}

TEST_F(HostDocument, FreeingTakesTheSubtreeAndNothingLeaks) {
  // Called before the count is taken, so that anything a first call may allocate is already in the
  // baseline.
  GetActiveDocument();
  const long before = host::GetLiveAtomCount();
  BaseObject* root = Null("root");
  BaseObject* child = Null("child");
  GetActiveDocument()->InsertObject(child, root, nullptr);
  child->InsertTag(TextureTag::Alloc());
  CTrack* t = CTrack::Alloc(child, DescID(DescLevel(ID_BASEOBJECT_POSITION, DTYPE_VECTOR, 0)));
  child->InsertTrackSorted(t);
  CKey* k = CKey::Alloc();
  t->GetCurve()->InsertKey(k);
  // Five atoms: root, child, texture tag, track and key. The curve reached through the track adds
  // nothing to the count.
  EXPECT_EQ(host::GetLiveAtomCount(), before + 5);
  // Free clears the pointer it is given, but child, t and k still hold their old addresses and
  // must not be used from here on.
  BaseObject::Free(root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(host::GetLiveAtomCount(), before);
}

TEST_F(HostDocument, OutOfMemoryIsPlayedAfterACount) {
  // One more allocation succeeds and the following ones fail whatever their type, here an object
  // and a key. The -1 below lifts the limit again.
  host::FailAllocationsAfter(1);
  BaseObject* a = BaseObject::Alloc(Onull);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(BaseObject::Alloc(Onull), nullptr);
  EXPECT_EQ(CKey::Alloc(), nullptr);
  host::FailAllocationsAfter(-1);
  CKey* key = CKey::Alloc();
  EXPECT_NE(key, nullptr);
  CKey::Free(key);
  BaseObject::Free(a);
}

TEST_F(HostDocument, SetDataMergesOrReplaces) {
  BaseObject* o = Null("o");
  BaseContainer first;
  first.SetLong(1, 1);
  first.SetLong(2, 2);
  o->SetData(first, true);
  BaseContainer second;
  second.SetReal(2, 2.5);
  second.SetString(3, String("three"));
  // Merging keeps ids that the new container lacks: 1 stays, 2 changes from the integer 2 to the
  // real 2.5, and 3 is added. With false, further down, the old content goes entirely, so 3
  // disappears.
  o->SetData(second, true);
  EXPECT_EQ(o->GetData().GetLong(1), 1);
  EXPECT_EQ(o->GetData().GetReal(2), 2.5);
  EXPECT_EQ(o->GetData().GetString(3).GetStd(), "three");
  o->SetData(first, false);
  EXPECT_FALSE(o->GetData().Has(3));
  BaseObject::Free(o);
}

TEST_F(HostDocument, ChannelTextureGivesOneFileShader) {
  BaseMaterial* m = BaseMaterial::Alloc(Mmaterial);
  EXPECT_EQ(BaseMaterial::Alloc(4711), nullptr);
  EXPECT_EQ(m->GetFirstShader(), nullptr);
  BaseChannel* channel = m->GetChannel(CHANNEL_COLOR);
  // The second pass puts another file on the same channel. The existing shader has to take the new
  // name; a second one chained behind it would show in GetNext(). The data is a local copy, so
  // nothing changes until SetData.
  for (const char* file : {"/a/one.png", "/a/two.png"}) {
    BaseContainer data = channel->GetData();
    data.SetString(BASECHANNEL_TEXTURE, String(file));
    channel->SetData(data);
    ASSERT_NE(m->GetFirstShader(), nullptr);
    EXPECT_EQ(m->GetFirstShader()->GetType(), Xbitmap);
    EXPECT_EQ(m->GetFirstShader()->GetNext(), nullptr);
    EXPECT_EQ(m->GetFirstShader()->GetData().GetFilename(BITMAPSHADER_FILENAME).GetString().GetStd(), file);
  }
  EXPECT_EQ(m->GetChannel(13), nullptr);
  BaseMaterial::Free(m);
}

TEST_F(HostDocument, KeysStayInTimeOrderAndTimesAreExact) {
  // Times compare as fractions, so 1/25 equals 2/50. Conversion to another rate works the same
  // way: 2/25 of a second is frame 4 at 50 frames per second.
  EXPECT_EQ(BaseTime(1, 25), BaseTime(2, 50));
  EXPECT_NE(BaseTime(1, 30), BaseTime(1, 25));
  EXPECT_EQ(BaseTime(100, 30).GetFrame(30), 100);
  EXPECT_EQ(BaseTime(2, 25).GetFrame(50), 4);
  BaseObject* o = Null("o");
  CTrack* t = CTrack::Alloc(o, DescID(DescLevel(ID_BASEOBJECT_POSITION, DTYPE_VECTOR, 0),
                                      DescLevel(VECTOR_Y, DTYPE_REAL, 0)));
  CCurve* curve = t->GetCurve(CC_CURVE, true);
  for (int frame : {3, 1, 2, 0}) {
    CKey* k = CKey::Alloc();
    k->SetTime(curve, BaseTime(frame, 25));
    k->SetValue(curve, frame * 0.1);
    EXPECT_TRUE(curve->InsertKey(k));
    // A key already in the curve is refused, so one key cannot sit there twice and be freed twice.
    EXPECT_FALSE(curve->InsertKey(k));
  }
  for (long i = 0; i < 4; ++i) EXPECT_EQ(curve->GetKey(i)->GetTime(), BaseTime(i, 25)) << i;
  // Changing a key's time sorts the curve again: frames 0 1 2 3 become 1 2 3 9, and the moved key
  // goes from index 0 to 3. An index held across SetTime may therefore name another key.
  curve->GetKey(0)->SetTime(curve, BaseTime(9, 25));
  EXPECT_EQ(curve->GetKey(3)->GetTime(), BaseTime(9, 25));
  o->InsertTrackSorted(t);
  CTrack* x = CTrack::Alloc(o, DescID(DescLevel(ID_BASEOBJECT_POSITION, DTYPE_VECTOR, 0),
                                      DescLevel(VECTOR_X, DTYPE_REAL, 0)));
  o->InsertTrackSorted(x);
  EXPECT_EQ(o->GetFirstCTrack(), x);  // sorted by parameter, not by insertion
  EXPECT_EQ(o->FindCTrack(t->GetDescriptionID()), t);
  BaseObject::Free(o);
}

// A document with a bit of everything, numbers that need every digit among them.
BaseDocument* sample_document() {
  // The caller owns the result and frees it with BaseDocument::Free; all that is built below is
  // handed to the document or to something inside it.
  BaseDocument* d = BaseDocument::Alloc();
  d->SetFps(30);
  d->SetMinTime(BaseTime(100, 30));
  d->SetMaxTime(BaseTime(104, 30));
  d->SetLoopMinTime(BaseTime(100, 30));
  d->SetLoopMaxTime(BaseTime(104, 30));
  BaseContainer* render = d->GetActiveRenderData()->GetDataInstance();
  render->SetLong(RDATA_FRAMERATE, 30);
  render->SetReal(RDATA_FILMASPECT, 16.0 / 9.0);
  BaseMaterial* m = BaseMaterial::Alloc(Mmaterial);
  // The quotes and the line break in the name would end a quoted, line-based text early if they
  // were written unescaped.
  m->SetName(String("mat \"quoted\"\nline"));
  BaseContainer channel = m->GetChannel(0)->GetData();
  channel.SetString(BASECHANNEL_TEXTURE, String("/x y/f 0001.png"));
  // Setting the texture is what creates the file shader, so this has to come before the track is
  // allocated on GetFirstShader().
  m->GetChannel(0)->SetData(channel);
  CTrack* file_track = CTrack::Alloc(m->GetFirstShader(), DescID(DescLevel(1000, DTYPE_FILENAME, 0)));
  CKey* fk = CKey::Alloc();
  fk->SetTime(file_track->GetCurve(), BaseTime(0, 30));
  fk->SetGeData(file_track->GetCurve(), GeData(Filename("/x y/f 0001.png")));
  file_track->GetCurve()->InsertKey(fk);
  m->GetFirstShader()->InsertTrackSorted(file_track);
  d->InsertMaterial(m);

  BaseObject* root = BaseObject::Alloc(Onull);
  root->SetName(String("root"));
  CameraObject* camera = CameraObject::Alloc();
  camera->SetName(String("camera"));
  camera->SetFocus(35.123456789012345);
  camera->SetAperture(2 * 35 * std::tan(0.4));
  // In fixed notation -1e-300 would print as zero, so it needs an exponent to survive. The scale
  // below is a float widened to double, about 0.20000000298, which differs from the double 0.2.
  camera->SetAbsPos(Vector{0.1, -1e-300, 12345.678901234567});
  camera->SetAbsScale(Vector{static_cast<double>(0.2f), 1, 1});
  CTrack* t = CTrack::Alloc(camera, DescID(DescLevel(ID_BASEOBJECT_ROTATION, DTYPE_VECTOR, 0),
                                           DescLevel(VECTOR_Z, DTYPE_REAL, 0)));
  for (int f = 0; f < 3; ++f) {
    CKey* k = CKey::Alloc();
    k->SetTime(t->GetCurve(), BaseTime(f + 100, 30));
    k->SetValue(t->GetCurve(), std::sqrt(2.0) * f);
    t->GetCurve()->InsertKey(k);
  }
  camera->InsertTrackSorted(t);
  BaseObject* background = BaseObject::Alloc(Obackground);
  TextureTag* tag = TextureTag::Alloc();
  BaseContainer tag_data;
  tag_data.SetLong(TEXTURETAG_PROJECTION, 4);
  tag_data.SetData(9, GeData(Vector{1, 2, 3}));
  tag->SetData(tag_data, true);
  tag->SetMaterial(m);
  background->InsertTag(tag);
  PolygonObject* mesh = PolygonObject::Alloc(3, 1);
  mesh->GetPointW()[1] = Vector{1.0 / 3.0, 2, -3};
  mesh->GetPolygonW()[0] = CPolygon(0, 1, 2);
  ObjectColorProperties colour;
  colour.usecolor = 2;
  colour.color = Vector{0.2, 0.7, 0.7};
  mesh->SetColorProperties(&colour);
  BaseContainer plane;
  plane.SetReal(PRIM_PLANE_WIDTH, 2.5);
  mesh->SetData(plane, true);
  // Each insertion goes first under root, so the final order is camera, background, mesh. The
  // read-back test relies on it when it takes the camera's next sibling for the object with the
  // texture tag.
  d->InsertObject(mesh, root, nullptr);
  d->InsertObject(background, root, nullptr);
  d->InsertObject(camera, root, nullptr);
  d->InsertObject(root, nullptr, nullptr);
  d->InsertObject(BaseObject::Alloc(Ocone), nullptr, root);
  d->GetBaseDraw(0)->SetSceneCamera(camera);
  return d;
}

TEST_F(HostDocument, TextReadsBackExactly) {
  BaseDocument* d = sample_document();
  const std::string text = Text(*d);
  std::istringstream in(text);
  std::string error;
  BaseDocument* back = host::ReadDocument(in, &error);
  ASSERT_NE(back, nullptr) << error << "\n" << text;
  // Equal texts cover everything that is written, but a value the writer drops would be missing
  // from both. The checks below therefore look at values directly, with exact comparison of
  // doubles.
  EXPECT_EQ(Text(*back), text);
  const BaseObject* camera = back->GetBaseDraw(0)->GetSceneCamera(back);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetName().GetStd(), "camera");
  EXPECT_EQ(static_cast<const CameraObject*>(camera)->GetFocus(), 35.123456789012345);
  EXPECT_EQ(camera->GetAbsPos(), (Vector{0.1, -1e-300, 12345.678901234567}));
  EXPECT_EQ(camera->GetAbsScale().x, static_cast<double>(0.2f));
  const CCurve* keys = camera->GetFirstCTrack()->GetCurve(CC_CURVE, false);
  ASSERT_EQ(keys->GetKeyCount(), 3);
  EXPECT_EQ(keys->GetKey(2)->GetValue(), std::sqrt(2.0) * 2);
  EXPECT_EQ(keys->GetKey(2)->GetTime(), BaseTime(102, 30));
  const auto* tag = static_cast<const TextureTag*>(camera->GetNext()->GetFirstTag());
  // The tag's link has to resolve to the copy's own material, not to the one in the first
  // document.
  EXPECT_EQ(tag->GetMaterial(back), back->GetFirstMaterial());
  EXPECT_EQ(back->GetFirstMaterial()->GetName().GetStd(), "mat \"quoted\"\nline");
  EXPECT_EQ(back->GetMinTime(), BaseTime(100, 30));
  EXPECT_EQ(back->GetActiveRenderData()->GetData().GetReal(RDATA_FILMASPECT), 16.0 / 9.0);
  BaseDocument::Free(back);
  BaseDocument::Free(d);
}

TEST_F(HostDocument, MalformedTextIsRefusedWithItsLine) {
  GetActiveDocument();
  const long before = host::GetLiveAtomCount();
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1: not a host document"},
      {"host document\nobject null \"a\"\n  position 1 2\n", "line 3: too few values"},
      {"host document\nobject null \"a\"\n  points 1\n", "line 3: points of an object without them"},
      {"host document\nobject null \"a\"\n  object null \"b\"\n    1 long x\n", "line 4: not an integer: x"},
      {"host document\nobject null \"a\n", "line 2: unterminated text"},
      {"host document\n  fps 3\n", "line 2: indentation 2, expected 0"},
      {"host document\nobject polygon \"m\"\n  points 2\n    1 2 3\n", "line 3: too few points"},
      {"host document\ntime 1/x 2/3\n", "line 2: not a number: x"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    EXPECT_EQ(host::ReadDocument(in, &error), nullptr) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Several cases fail after objects have been created, so an unchanged count shows that the
  // reader frees its half-built document.
  EXPECT_EQ(host::GetLiveAtomCount(), before);
}

TEST_F(HostDocument, TheScriptSavesTheActiveDocument) {
  TempPluginFolder folder;
  BaseObject* o = BaseObject::Alloc(Onull);
  o->SetName(String("saved"));
  GetActiveDocument()->InsertObject(o, nullptr, nullptr);
  std::ostringstream transcript;
  host::HostScript script(transcript);
  // The script takes its commands from a stream, one per line, and reports to the transcript,
  // which is printed if the run fails.
  std::istringstream lines("save " + folder.Path() + "/doc.txt\n");
  ASSERT_TRUE(script.Run(lines)) << transcript.str();
  BaseDocument* back = host::LoadDocument(folder.Path() + "/doc.txt");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetFirstObject()->GetName().GetStd(), "saved");
  BaseDocument::Free(back);
}

TEST_F(HostDocument, AFailedSaveGivesTheSystemsReasonAndLeavesTheEarlierFileWhole) {
  TempPluginFolder folder;
  const std::string file = folder.Path() + "/doc.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // save is tried.
  std::ofstream(file) << "earlier";
  // The draft's name taken by a folder: the save cannot begin.
  ASSERT_TRUE(std::filesystem::create_directory(file + ".saving"));
  std::string error;
  EXPECT_FALSE(host::SaveDocument(*GetActiveDocument(), file, &error));
  EXPECT_EQ(error, "cannot write " + file + ": Is a directory");
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier");

  std::ostringstream transcript;
  host::HostScript script(transcript);
  // The second failure goes through the script and has another cause, a missing parent folder. Run
  // must return false and pass the same kind of message on to the transcript.
  std::istringstream lines("save " + folder.Path() + "/no-such-folder/doc.txt\n");
  EXPECT_FALSE(script.Run(lines));
  EXPECT_NE(transcript.str().find("FAILED: cannot write " + folder.Path() +
                                  "/no-such-folder/doc.txt: No such file or directory\n"),
            std::string::npos)
      << transcript.str();
}

}  // namespace
