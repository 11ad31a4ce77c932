// The main dialog's editing panels: what they show of the selection and the current frame, and
// what their edits write back.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "calib/CameraOperations.h"
#include "core/UIDManager.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/TrackingFixture.h"
#include "model/VertexObject.h"
#include "plugin/PluginFixture.h"
#include "render/KVRObject_Cone.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

// Checks the dialog's panels in both directions: what the selection and the current frame put into
// the gadgets, and what edits write back to points, scene objects and masks. A typical test builds
// its objects in the fixture's tracker, selects them, lets an update method or a controller
// notification fill the panel, then edits. Edits go either through the host's user calls, which
// run the dialog's dispatch, or through a directly called handler after the field was set. The
// selection and the undo stack are global state, so the fixture clears the former around each test
// and tests that look for undo commands clear the latter.
bool logged(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Changes only the selection state; tests follow it with an update call or NotifySelectionChange
// before they read the panels.
void select(const UIDBase& object, bool on = true) {
  UIDManager::GetGlobalUIDManager()->SetSelectionState(object.GetUID(), on);
}

// Base of the panel fixtures. It adds readers for gadget state and a factory for frames with a
// known camera, so the expected texts can be worked out by hand.
class PanelTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    m_controller = uic::Controller::GetInstance();
    // The manager is global, so a point left selected would change the number of selected points,
    // on which the distance and align gadgets depend.
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                               UIDBase::eVertexObject);
  }
  void TearDown() override {
    // Deselects before the base fixture is torn down, so nothing a test selected is carried into
    // the next one.
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                               UIDBase::eVertexObject);
    DialogTest::TearDown();
  }
  // A missing gadget also gives false. A true result therefore proves that the gadget exists,
  // while a false one does not tell absent from disabled.
  bool Enabled(long id) const {
    const host::Gadget* g = host::FindGadget(Dialog(), id);
    return g && g->enabled;
  }
  // A failed read records a test failure naming the gadget and returns 0, so the caller's
  // comparison still runs.
  double Real(long id) const {
    double v = 0;
    EXPECT_TRUE(Dialog().GetReal(id, v)) << id;
    return v;
  }
  // A frame of the tracker whose camera is at c.
  SharedPtr<FeatureImage> AddFrame(const vm::Vector3& c, double pan = 0, double tilt = 0,
                                   double roll = 0) {
    PerspectiveCamera camera;
    camera.SetImageSize(640, 360);
    // 640 pixels of 36/640 mm make the image 36 mm wide; the 360 rows make it 20.25 mm high. The
    // frame panel's size and field of view follow from this.
    camera.SetPixelSize(36.0 / 640, 36.0 / 640);
    CameraOperations::ApplyPTRFToCamera(camera, pan, tilt, roll, 35.0);
    // Set after the angles and the focal length, so the camera ends at c whatever the earlier call
    // leaves as its position.
    camera.SetPosition(c);
    // The current image count serves as the new frame's index, so repeated calls append frames 0,
    // 1, 2 and so on.
    SharedPtr<FeatureImage> frame = make_frame(m_tracker, m_tracker->GetNumImages());
    frame->SetCamera(camera, false);
    m_tracker->AddFImage(frame);
    return frame;
  }

  // The display area's draws once the host has delivered what is queued.
  long Draws() const {
    host::Pump();
    return host::GetDrawCount(Dialog().GetDisplayArea());
  }
  // The newest entry of the host's pointer log, or an empty text when nothing has been logged.
  static std::string LastPointer() {
    const std::vector<std::string> log = host::GetPointerLog();
    return log.empty() ? "" : log.back();
  }

  uic::Controller* m_controller = nullptr;
};

// ---- frame information and scene scale ----

TEST_F(PanelTest, FramePanelOfAKnownCamera) {
  const SharedPtr<FeatureImage> frame = AddFrame(vm::Vector3(1, 2, 3), 0.3, -0.1, 0.05);
  frame->SetFileIndex(17);
  add_point(frame, 10, 10);
  add_point(frame, 20, 20);
  Dialog().UpdateFImageInfoWidget(0);
  EXPECT_EQ(Show(10129), "17");
  EXPECT_EQ(Show(10130), "2");
  // Half the 36 mm width over the 35 mm focal length: 2 * atan(18 / 35) is about 54.4 degrees.
  const double fov = 2 * std::atan(18.0 / 35.0) * 57.29577951308232;
  char expected[64];
  std::snprintf(expected, sizeof expected, "35.00 mm, %0.1f DEG", fov);
  EXPECT_EQ(Show(10137), expected);
  EXPECT_EQ(Show(10135), "1.0, 2.0, 3.0 m");
  // The camera was built in radians and the panel shows degrees: 0.3 becomes 17.2, 0.1 becomes 5.7
  // and 0.05 becomes 2.9. The pan appears with its sign reversed, tilt and roll keep theirs.
  EXPECT_EQ(Show(10136), "-17.2, -5.7, 2.9 DEG");
  EXPECT_EQ(Show(10139), "640 x 360 pel");
  EXPECT_EQ(Show(10138), "36.0 x 20.2 mm");
  EXPECT_EQ(Show(10140), "0 mm^-2");
  // No frame at the index: the panel keeps what it showed.
  Dialog().UpdateFImageInfoWidget(1);
  Dialog().UpdateFImageInfoWidget(-1);
  EXPECT_EQ(Show(10129), "17");
}

// A camera that flew off (a diverged solution) has positions hundreds of digits long: the text is
// cut at the field's buffer instead of writing past it.
TEST_F(PanelTest, FramePanelBoundsHugeValues) {
  AddFrame(vm::Vector3(1e300, -1e300, 1e250));
  Dialog().UpdateFImageInfoWidget(0);
  const std::string shown = Show(10135);
  // 1e300 alone prints 301 digits before its decimal point, so the first coordinate fills all 127
  // characters that are kept.
  EXPECT_EQ(shown.size(), 127u);
  EXPECT_EQ(shown.rfind("1000000000", 0), 0u);
}

// The scale is the typed distance divided by the distance between the two selected points, and it
// multiplies the camera position the frame panel shows.
TEST_F(PanelTest, TwoPointsAndATargetSetTheScale) {
  AddFrame(vm::Vector3(1, 2, 3));
  SharedPtr<FeaturePoint3D> a = new_point3d(0, 0, 0), b = new_point3d(1.5, 2, 0),
                            c = new_point3d(5, 5, 5);
  struct Row {
    std::vector<const FeaturePoint3D*> points;
    bool distance, align;
  };
  // One selected point enables neither gadget, two enable the distance field and three the
  // alignment button instead.
  const Row rows[] = {{{a.GetPtr()}, false, false},
                      {{a.GetPtr(), b.GetPtr()}, true, false},
                      {{a.GetPtr(), b.GetPtr(), c.GetPtr()}, false, true}};
  for (const Row& row : rows) {
    // Nothing is deselected between rows, so the selection grows from one point to two to three;
    // selecting a again is harmless.
    for (const FeaturePoint3D* p : row.points) select(*p);
    Dialog().UpdateFPoint3DWidgets();
    EXPECT_EQ(Enabled(10093), row.distance) << row.points.size();
    EXPECT_EQ(Enabled(10089), row.align) << row.points.size();
  }
  // Back to two points, a and b, whose distance is sqrt(1.5² + 2²) = 2.5.
  select(*c, false);
  Dialog().UpdateFPoint3DWidgets();
  EXPECT_DOUBLE_EQ(Dialog().GetReferenceDistance(), 2.5);
  EXPECT_DOUBLE_EQ(Real(10093), 2.5);
  // The user types 10 m; the dispatch shows the frame under the slider with the new scale.
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10093, GeData(10.0)));
  // 10 / 2.5 = 4, which takes the camera at (1, 2, 3) to the 4, 8, 12 shown below.
  EXPECT_DOUBLE_EQ(Dialog().GetGlobalSceneScale(), 4.0);
  EXPECT_EQ(Show(10135), "4.0, 8.0, 12.0 m");
  EXPECT_DOUBLE_EQ(Dialog().GetGlobalScaled(1.0), 4.0);
}

TEST_F(PanelTest, BadTargetAndMissingReference) {
  // With no pair of points measured the reference distance is -1, which the update rejects before
  // it touches the scale.
  LogCapture log;
  // No reference yet: the scale stays.
  Dialog().SetReal(10093, 10.0);
  Dialog().UpdateGlobalSceneScale();
  EXPECT_TRUE(logged(log, "bad reference distance -1"));
  EXPECT_EQ(Dialog().GetGlobalSceneScale(), 1.0);
  // A reference of 2 and a target of 0: 1e-4 is written back and used.
  SharedPtr<FeaturePoint3D> a = new_point3d(0, 0, 0), b = new_point3d(0, 2, 0);
  select(*a);
  select(*b);
  Dialog().UpdateFPoint3DWidgets();
  // Passes very wide limits along with the 0; the check of the field's minimum at the end shows
  // that the write-back puts the usual ones back.
  Dialog().SetReal(10093, 0.0, -1e308, 1e308);
  Dialog().UpdateGlobalSceneScale();
  EXPECT_TRUE(logged(log, "bad target distance 0.0001"));
  // The replaced target over the reference: 1e-4 / 2 = 0.5e-4.
  EXPECT_DOUBLE_EQ(Dialog().GetGlobalSceneScale(), 0.5e-4);
  // Looks at the gadget itself, because both its value and its limits matter: it holds 1e-4
  // although that lies below its minimum of 0.01.
  const host::Gadget* field = host::FindGadget(Dialog(), 10093);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->value.GetReal(), 1e-4);
  EXPECT_EQ(field->min, 0.01);  // the distance field's own limits
}

// ---- the 2-D point panel ----

TEST_F(PanelTest, PointPanelNamesThePoint) {
  Dialog().UpdateFPoint2DWidgets();
  EXPECT_FALSE(Enabled(10064));

  const SharedPtr<FeatureImage> frame = AddFrame(vm::Vector3(0, 0, 0));
  const SharedPtr<FeaturePoint2D> p = add_point(frame, 5, 5);
  select(*p);
  EXPECT_EQ(Dialog().GetCurrentSelectedFPoint2D(), p.GetPtr());
  Dialog().UpdateFPoint2DWidgets();
  EXPECT_TRUE(Enabled(10064));
  EXPECT_EQ(Show(10070), GeLoadString(10249).GetStd());
  // The line above compares with the string resource; this one also pins the resource's text.
  EXPECT_EQ(Show(10070), "<no 3-D point>");

  SharedPtr<FeaturePoint3D> p3 = new_point3d(1, -2, 3);
  p3->SetIdent(7);
  // The accessor returns a reference, so this assignment is what links the 2-D point to its 3-D
  // point.
  p->GetFeaturePoint3D() = p3;
  Dialog().UpdateFPoint2DWidgets();
  EXPECT_EQ(Show(10070), "auto_id_7");
  // The y value is shown with the sign it has in the reconstruction, unlike the object panel,
  // which negates y.
  EXPECT_EQ(Real(10074), -2.0);  // reconstruction units
  EXPECT_FALSE(Enabled(10074));
  // For a point without a name the panel builds one from its ident, and bit 256 switches the
  // prefix from auto to locator.
  p3->SetBitMaskValue(256, true);
  Dialog().UpdateFPoint2DWidgets();
  EXPECT_EQ(Show(10070), "locator_id_7");

  // The name field renames the 3-D point; an empty text changes nothing.
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10070, GeData(String("corner"))));
  EXPECT_STREQ(p3->GetName(), "corner");
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10070, GeData(String(""))));
  EXPECT_STREQ(p3->GetName(), "corner");
  Dialog().UpdateFPoint2DWidgets();
  EXPECT_EQ(Show(10070), "corner");
  // The track buttons change nothing.
  ASSERT_TRUE(host::UserPress(Dialog(), 10067));
  ASSERT_TRUE(host::UserPress(Dialog(), 10068));
  EXPECT_EQ(p->GetBitMask(), 0u);
}

// The mode starts switched on, so the first press leaves it and the second returns to it. The
// button's text, flag 256 of the display area and the mouse pointer have to follow the mode each
// time.
TEST_F(PanelTest, AnchorButtonTogglesTheMode) {
  EXPECT_TRUE(Dialog().GetAnchorMode());
  ASSERT_TRUE(host::UserPress(Dialog(), 10062));
  EXPECT_FALSE(Dialog().GetAnchorMode());
  EXPECT_EQ(Show(10062), GeLoadString(10259).GetStd());
  EXPECT_FALSE(Dialog().GetDisplayArea().GetStateFlags(256));
  EXPECT_EQ(LastPointer(), "pointer 2");
  ASSERT_TRUE(host::UserPress(Dialog(), 10062));
  EXPECT_TRUE(Dialog().GetAnchorMode());
  EXPECT_EQ(Show(10062), GeLoadString(10260).GetStd());
  EXPECT_TRUE(Dialog().GetDisplayArea().GetStateFlags(256));
  // Returning to anchor mode must also reach the controller's track editor, whose create mode is
  // separate from the dialog's own flag.
  EXPECT_EQ(m_controller->GetFPointTrackEditRef().GetFPoint2DCreateMode(),
            uic::FPointTrackEdit::eAnchorTrack);
  EXPECT_EQ(LastPointer(), "pointer 4");  // the display area's pointer for placing points
}

// ---- the user 3-D object panel ----

class ObjectPanelTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    // The colour's top byte is alpha, so 0x80FF0000 is pure red with an alpha of 128 / 255.
    m_cone = new KVRObject_Cone(KVROrientation::Orientation(0), 0x80FF0000u, 1.0f, 2.0f, 12);
    m_cone->SetName("cone");
    TheScene().Insert(m_cone);
    // Selection goes by UID through the scene, so the cone has to be inserted first.
    ASSERT_TRUE(TheScene().SetSelected(m_cone->GetUID()));
  }
  Scene& TheScene() { return m_tracker->GetSceneRef(); }
  // Edits a field as the user would, including the dispatch. A failed assertion leaves only this
  // helper, so the test goes on with the failure recorded.
  void Type(long id, double v) { ASSERT_TRUE(host::UserSetGadget(Dialog(), id, GeData(v))) << id; }

  KVRObject_Cone* m_cone = nullptr;  // owned by the scene
};

TEST_F(ObjectPanelTest, NothingSelectedShowsTheEmptyPanel) {
  // UID 0 stands for no object: the call succeeds and clears the scene's selection.
  ASSERT_TRUE(TheScene().SetSelected(0));
  Dialog().UpdateSceneObjectWidgets();
  EXPECT_FALSE(Enabled(10094));
  EXPECT_EQ(Show(10095), GeLoadString(10219).GetStd());
  EXPECT_EQ(Real(10102), 0.0);
}

TEST_F(ObjectPanelTest, PanelShowsTheObjectAndKeepsTheBrightness) {
  // Preloads a grey and a brightness of 0.5: the update has to replace the colour with the cone's
  // red but leave the brightness alone.
  Dialog().SetColorField(10097, Vector{0.1, 0.1, 0.1}, 0.5, 1.0, 0);
  Dialog().UpdateSceneObjectWidgets();
  EXPECT_TRUE(Enabled(10094));
  EXPECT_TRUE(Enabled(10096));
  EXPECT_EQ(Show(10095), "cone");
  Vector colour;
  double brightness = 0;
  ASSERT_TRUE(Dialog().GetColorField(10097, colour, brightness));
  EXPECT_EQ(colour, (Vector{1, 0, 0}));
  EXPECT_EQ(brightness, 0.5);
  EXPECT_NEAR(Real(10098), 128.0 / 255, 1e-12);
  // The brightness of an edit is only logged.
  LogCapture log;
  Dialog().SetColorField(10097, Vector{0, 1, 0}, 0.25, 1.0, 0);
  // Only the alpha field is typed, yet the handler reads the colour field too. Green with alpha
  // 0.5, where 127.5 rounds to 128, gives 0x8000FF00.
  Type(10098, 0.5);
  EXPECT_TRUE(logged(log, "MainDialog::UpdateSelectedSceneObject: color 0,1,0, brightness 0.25"));
  EXPECT_EQ(m_cone->GetObjectColor().GetColor(), 0x8000FF00u);

  // The ground grid cannot be inserted into the host.
  TheScene().SelectGroundGrid(false, false, false);
  Dialog().UpdateSceneObjectWidgets();
  EXPECT_FALSE(Enabled(10096));
}

TEST_F(ObjectPanelTest, AlphaIsClipped) {
  // Alpha is limited to 0..1 before it is scaled to a byte, so 0.4 gives 0.4 * 255 = 102. NaN
  // needs its own case because it compares false with both limits; it has to end as 0.
  const struct {
    double typed;
    unsigned alpha;
  } cases[] = {{1.5, 255}, {-0.2, 0}, {0.4, 102}, {std::nan(""), 0}};
  for (const auto& c : cases) {
    Dialog().SetReal(10098, c.typed, -1e308, 1e308);
    Dialog().UpdateSelectedSceneObject(MainDialog::eObjectColor);
    EXPECT_EQ(m_cone->GetObjectColor().GetColor() >> 24, c.alpha) << c.typed;
  }
}

// Filling the fields and applying them unchanged must reproduce the object's matrix. The tilted
// axis and the unequal scales make an error in the order of angles or axes show up.
TEST_F(ObjectPanelTest, ShownValuesWrittenBackLeaveTheObject) {
  vm::Matrix3 r, turn;
  r.SetRotation(vm::Vector3(0.3, -1, 0.5), 0.8);
  m_cone->SetRotation(r);
  m_cone->SetScale(vm::Vector3(1, 2, 0.5));
  m_cone->SetPosition(vm::Vector3(1, -2, 3));
  const vm::Matrix34 before = m_cone->GetTransPosMat();
  Dialog().SetEditSceneObjectCoordinates(m_cone->GetUID());
  EXPECT_EQ(Real(10100), 2.0);  // the panel's y is the scene's -y
  Dialog().UpdateSelectedSceneObject(MainDialog::eObjectTransform);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_NEAR(m_cone->GetTransPosMat()(i, j), before(i, j), 1e-9) << i << "," << j;
  // A heading typed in the panel turns about the scene's y axis the other way.
  Dialog().SetEditSceneObjectTransform(vm::Vector3(0, 0, 0), vm::Vector3(1, 1, 1),
                                       vm::Vector3(0.5, 0, 0));
  Dialog().UpdateSelectedSceneObject(MainDialog::eObjectTransform);
  // The typed heading of 0.5 becomes a turn of -0.5 about the scene's y axis, in keeping with the
  // reversed y of the position.
  turn.SetRotation(vm::Vector3(0, 1, 0), -0.5);
  const vm::Matrix3 now = m_cone->GetRotation();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_NEAR(now(i, j), turn(i, j), 1e-12);
}

TEST_F(ObjectPanelTest, EditsOfOneObjectUndoInOneStep) {
  // Starts from an empty stack, so the last check sees only the commands of the edits below.
  uic::UndoMgr::ClearStack();
  const vm::Matrix34 before = m_cone->GetTransPosMat();
  // Loads the object's present values first, because a transform edit writes the fields back
  // together and stale ones would go along with the typed value.
  Dialog().SetEditSceneObjectCoordinates(m_cone->GetUID());
  Type(10105, 0.4);
  Type(10106, -0.2);
  Type(10102, 3.0);
  EXPECT_NEAR(m_cone->GetScale()[0], 3.0, 1e-12);
  uic::UndoMgr::GetStack().Undo();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      EXPECT_NEAR(m_cone->GetTransPosMat()(i, j), before(i, j), 1e-12) << i << "," << j;
  // One undo took back all three edits and nothing is left, so consecutive transform edits of the
  // same object share a single command.
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
}

TEST_F(ObjectPanelTest, NameEdits) {
  long draws = Draws();
  Type(10099, 0.0);  // any other edit repaints
  EXPECT_GT(Draws(), draws);
  // Takes a new baseline, since the edit above has already added draws.
  draws = Draws();
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10095, GeData(String(""))));
  EXPECT_STREQ(m_cone->GetName(), "cone");
  EXPECT_EQ(Draws(), draws);  // a failed name edit does not repaint
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10095, GeData(String("tower"))));
  EXPECT_STREQ(m_cone->GetName(), "tower");
  LogCapture log;
  // A value that is no attribute is reported in the log with its number.
  Dialog().UpdateSelectedSceneObject(static_cast<MainDialog::SceneObjectAttribute>(7));
  EXPECT_TRUE(logged(log, "unkown object attribute 7"));
}

// ---- polygon masks ----

class MaskPanelTest : public PanelTest {
 protected:
  // Builds a mask of three vertices, each with a key at frame 0 and another at frame 1, and makes
  // frame 1 current. The key counts in the tests rest on this.
  void SetUp() override {
    PanelTest::SetUp();
    for (int i = 0; i < 3; ++i) AddFrame(vm::Vector3(0, 0, 0));
    PolygonMask mask;
    mask.SetImageIndexRange(0, 2);
    for (const auto& v : {vm::Vector3(1, 1, 0), vm::Vector3(9, 1, 0), vm::Vector3(5, 8, 0)})
      mask.AddVertex(v, 0);
    // The vertices got their first key at frame 0 when they were added; this gives each a second
    // one at frame 1.
    for (Vertex& v : mask.GetVertexList()) mask.SetVertexPosition(&v, vm::Vector3(2, 2, 0), 1);
    mask.SetName("tree");
    Pool().AppendPolyMask(mask);
    m_controller->SetCurrentFrame(1, true);
  }
  VertexObjectPool& Pool() { return m_tracker->GetVertexObjectPoolRef(); }
  // The mask most recently appended to the pool, looked up again on each call. The list is reached
  // as const, so the cast is what lets tests call the mask's non-const accessors.
  PolygonMask& Mask() { return const_cast<PolygonMask&>(Pool().GetPolygonMaskList().back()); }
  // The keys of all the mask's vertices.
  unsigned long Keys() {
    unsigned long n = 0;
    for (const Vertex& v : Mask().GetVertexList()) n += v.GetNumTimeDataValues();
    return n;
  }
};

TEST_F(MaskPanelTest, PanelAndWriteBacks) {
  LogCapture log;
  Dialog().UpdatePolygonMaskWidgets();
  EXPECT_TRUE(logged(log, "MainDialog::UpdatePolygonMaskWidgets: no vertex object selected"));
  select(Mask());
  Dialog().UpdatePolygonMaskWidgets();
  EXPECT_TRUE(Enabled(10079));
  EXPECT_EQ(Show(10080), "tree");

  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10081, GeData(1L)));
  EXPECT_EQ(Mask().GetFaceProperty(), PolygonMask::eProtected);
  // Puts a wrong entry into the field without dispatching it, so the 1 shown after the update can
  // only come from the mask.
  Dialog().SetLong(10081, 0);
  Dialog().UpdatePolygonMaskWidgets();
  EXPECT_EQ(Show(10081), "1");
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10081, GeData(5L)));  // not an entry: unchanged
  EXPECT_EQ(Mask().GetFaceProperty(), PolygonMask::eProtected);

  Dialog().SetColorField(10083, Vector{0, 1, 0}, 0.5, 1.0, 0);
  // Typing the alpha also applies the colour field. 1.5 is limited to 1 and the brightness of 0.5
  // does not dim the green, so the four components are 0, 1, 0, 1.
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10084, GeData(1.5)));
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(Mask().GetFaceColor()[i], i % 2 ? 1.0 : 0.0) << i;
  EXPECT_TRUE(Mask().GetBitMaskValue(1));

  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10080, GeData(String("bush"))));
  EXPECT_EQ(Mask().GetName(), "bush");
  Dialog().UpdateSelectedPolygonMask(static_cast<MainDialog::PolygonMaskAttribute>(4));
  EXPECT_TRUE(logged(log, "unknown update attribute 4"));
}

TEST_F(MaskPanelTest, RemoveKeysIsUndoable) {
  select(Mask());
  uic::UndoMgr::ClearStack();
  // Three vertices with two keys each. Removing those of frame 1 leaves the three of frame 0, and
  // the undo brings back all six.
  ASSERT_EQ(Keys(), 6u);
  ASSERT_TRUE(host::UserPress(Dialog(), 10087));
  EXPECT_EQ(Keys(), 3u);  // those of the current frame 1
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(Keys(), 6u);
}

TEST_F(MaskPanelTest, AReferenceLineDisablesTheMaskPanel) {
  LineStrip line;
  line.AddVertex(vm::Vector3(0, 0, 0), 1);
  line.AddVertex(vm::Vector3(5, 5, 0), 1);
  Pool().AppendLineStrip(line);
  select(Pool().GetLineStripList().back());
  // Enabled by hand first, so the check proves that the update switches the panel off for a line
  // strip.
  Dialog().Enable(10079, true);
  Dialog().UpdatePolygonMaskWidgets();
  EXPECT_FALSE(Enabled(10079));
}

// ---- the ground grid ----

TEST_F(PanelTest, TurnDirections) {
  SharedPtr<FeaturePoint3D> p = new_point3d(1, 2, 3);
  // The turn acts on the points in the tracker's map, so p has to be in it to move.
  m_tracker->GetFeatureMap()->AddFPoint3D(p);
  // Each direction with the log line it must write. 7 is not one of the choices: it writes none
  // but still turns the scene.
  const struct {
    long direction;
    const char* line;  // null: no line
  } cases[] = {{0, "MainDialog::TurnScene: top - down"},
               {1, "MainDialog::TurnScene: left - right"},
               {2, "MainDialog::TurnScene: front - back"},
               {7, nullptr}};
  std::vector<vm::Vector3> turned;
  for (const auto& c : cases) {
    LogCapture log;
    Dialog().SetLong(10092, c.direction);
    ASSERT_TRUE(host::UserPress(Dialog(), 10091));
    if (c.line)
      EXPECT_TRUE(logged(log, c.line));
    else
      EXPECT_FALSE(logged(log, "MainDialog::TurnScene:"));
    // Keeps the turned position before the undo below restores the point, so that every direction
    // starts from (1, 2, 3).
    turned.push_back(*p);
    ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr) << c.direction;
    uic::UndoMgr::GetStack().Undo();
    EXPECT_NEAR((*p)[2], 3.0, 1e-12);
    // Drops the undone command too, so the next pass finds only its own.
    uic::UndoMgr::ClearStack();
  }
  EXPECT_GT(std::fabs(turned[0][0] - 1.0), 1.0);  // the point moved
  // The unknown direction 7 moves the point exactly as direction 0 does.
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(turned[3][i], turned[0][i], 1e-12) << i;
  EXPECT_GT(std::fabs(turned[1][2] - turned[0][2]), 1.0);
}

// ---- the selection and frame handlers ----

TEST_F(MaskPanelTest, SelectionChangesReachThePanels) {
  // Nothing selected: every panel shows no selection.
  Dialog().Enable(10064, true);
  // An old text and the enabled group above make the checks meaningful: the notification has to
  // clear them both.
  Dialog().SetString(10080, String("old"));
  m_controller->NotifySelectionChange();
  for (long group : {10094L, 10079L, 10064L}) EXPECT_FALSE(Enabled(group)) << group;
  EXPECT_EQ(Show(10095), GeLoadString(10219).GetStd());
  EXPECT_EQ(Show(10080), GeLoadString(10219).GetStd());

  const SharedPtr<FeatureImage> frame = m_tracker->GetFeatureImageFromListIndex(0);
  const SharedPtr<FeaturePoint2D> p = add_point(frame, 5, 5);
  p->GetFeaturePoint3D() = new_point3d(0, 0, 0);
  p->GetFeaturePoint3D()->SetName("post");
  // Its distance from the origin, where the picked point's 3-D point lies, is sqrt(3² + 4²) = 5,
  // the reference distance expected below.
  const SharedPtr<FeaturePoint3D> other = new_point3d(0, 3, 4);
  auto* cone = new KVRObject_Cone(KVROrientation::Orientation(0), 0xFFFFFFFFu, 1.0f, 1.0f, 8);
  cone->SetName("spire");
  m_tracker->GetSceneRef().Insert(cone);
  select(*p);
  // The 2-D point feeds the name field, while the two selected 3-D points feed the distance field,
  // so both kinds are selected.
  select(*p->GetFeaturePoint3D());
  select(*other);
  select(Mask());
  ASSERT_TRUE(m_tracker->GetSceneRef().SetSelected(cone->GetUID()));
  // A single notification has to refresh the point, distance, mask and object panels together.
  m_controller->NotifySelectionChange();
  EXPECT_EQ(Show(10070), "post");
  EXPECT_TRUE(Enabled(10093));
  EXPECT_DOUBLE_EQ(Dialog().GetReferenceDistance(), 5.0);
  EXPECT_EQ(Show(10080), "tree");
  EXPECT_EQ(Show(10095), "spire");
}

TEST_F(MaskPanelTest, TheCurrentFrameFillsTheFramePanel) {
  // A file index unlike the list index 2 shows which of the two the panel displays.
  m_tracker->GetFeatureImageFromListIndex(2)->SetFileIndex(42);
  // No update method is called here: changing the current frame must fill the panel by itself.
  m_controller->SetCurrentFrame(2, true);
  EXPECT_EQ(Show(10129), "42");
}

TEST_F(ObjectPanelTest, ApplyWritesTheFieldsAndShowsTheResult) {
  // Only fills the fields; the cone stays as it is until the button is pressed. The panel's y of 2
  // then becomes -2 in the scene.
  Dialog().SetEditSceneObjectTransform(vm::Vector3(1, 2, 3), vm::Vector3(2, 2, 2),
                                       vm::Vector3(0, 0, 0));
  ASSERT_TRUE(host::UserPress(Dialog(), 10108));
  const vm::Vector3 at = m_cone->GetPosition();
  EXPECT_EQ(at[1], -2.0);
  EXPECT_NEAR(m_cone->GetScale()[2], 2.0, 1e-12);
  // The panel shows the object as it now is (the realignment leaves a user object where it is).
  EXPECT_NEAR(Real(10100), -at[1], 1e-12);
  EXPECT_NEAR(Real(10104), 2.0, 1e-12);
}

}  // namespace
