#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "core/SignalSlot.h"
#include "model/FeatureImage.h"
#include "model/ListFeaturePoint2D.h"
#include "model/Scene.h"
#include "model/Vertex.h"
#include "render/KVRRenderContext_SW.h"
#include "viewer/Cursor.h"
#include "viewer/Draw2D.h"
#include "viewer/PoseSnapshot.h"
#include "viewer/UpdateRect.h"
#include "viewer/ViewOptions.h"

class CameraTrackingManager;
class ImageCache;
class PerspectiveCamera;
class KVRObject;
class VertexObject;

// p = perspective projection for the vertical field of view (degrees), width / height aspect and
// the near and far planes, its row 2 scaled to the length of row 0. 0; -1 near = far, -2 aspect 0,
// -3 zero field of view, p then unchanged.
long set_pmat_perspective(vm::Matrix4& p, double fovyDegrees, double aspect, double nearZ,
                          double farZ);
// *m = *m L T: L turns the world into the eye's frame (x = up x f, y, z = f the viewing direction),
// T moves the eye to the origin. The fourth component of the result is the depth along f.
void look_at(vm::Matrix4* m, const vm::Vector3& eye, const vm::Vector3& target,
             const vm::Vector3& up);

namespace uic {

class Controller;

// The host-independent viewer: shows a frame of the sequence (image view) or the 3-D scene seen by
// an observer camera (scene view) and turns input into navigation, selection and editing. GUI
// thread only.
class ViewerBase : public Cursor, public HasSlots {
 public:
  enum SelectionTool : int { eToolRectangle = 0, eToolCircle = 1, eToolLasso = 2 };
  enum SceneManipMode : int {
    eManipObserver = 0,
    eManipGroundGrid = 1,
    eManipScene = 2,
    eManipCameraAttached = 3,
  };
  // Only 4 (placing points) changes the viewer's own mouse handling.
  enum EditMode : int {
    eEditNone = 0,
    eEditDistortion = 1,
    eEditScene = 2,
    eEdit3 = 3,
    eEditLocator = 4,
    eEditPolygon = 5,
    eEdit6 = 6,
  };
  enum ObserverViewType : int { eViewFree = 0, eViewFixed1 = 1, eViewFixed2 = 2, eViewFixed3 = 3 };
  enum MessageType : int { eMsgReferenceLineDone = 0, eMsgDrawFlags = 3 };
  // Bits of the state flags.
  enum StateFlag : long {
    eStateRectSelect = 1,
    eStateCircleSelect = 2,
    eStatePolygonMask = 4,
    eStateReferenceLine = 16,
    eStateLockView = 128,
    eStateAnchorPlacement = 256,
  };

  // A rectangle in image coordinates.
  struct RectangleVB {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;

    void Init(double x, double y) {
      x0 = x1 = x;
      y0 = y1 = y;
    }
    double GetWidth() const { return x1 - x0; }
    double GetHeight() const { return y1 - y0; }
    // Strictly inside; expects x0 <= x1 and y0 <= y1.
    bool IsWithinRectangleHelper(double x, double y) const {
      return x0 < x && x < x1 && y0 < y && y < y1;
    }
  };

  // Observer navigation accumulated since the last scene-view drawing.
  struct XInput {
    XInput() { ResetDeltas(); }
    void ResetDeltas() {
      m_rot.Clear();
      m_trans.Clear();
    }
    // No move is pending.
    bool IsIdle() const {
      return m_rot[0] == 0 && m_rot[1] == 0 && m_rot[2] == 0 && m_trans[0] == 0 && m_trans[1] == 0;
    }

    vm::Vector3 m_rot;    // degrees about the observer's x, y and z axes
    vm::Vector3 m_trans;  // scene units along the observer's x and y (z unused)
  };

  // The point the image view keeps at a fixed window position while the frames change: a 3-D
  // position (mode 1) or the points of one 2-D track (mode 2); mode 0 none.
  class LockViewAnchor {
   public:
    enum Mode : int { eNone = 0, ePoint3D = 1, eTrack2D = 2 };

    void Clear();
    // From the selected 2-D points: the mean of their 3-D points (spherical ones placed at 5 focal
    // lengths along their ray from the frame's camera), or, when none has a 3-D point, the track
    // of the first. False, anchor unchanged, when no 2-D point is selected.
    bool UpdateAnchor();
    // From the scene: the selected object's world position, else the mean of the selected visible
    // 3-D points. False, anchor unchanged, without a scene or either.
    bool UpdateAnchor(const Scene* scene);
    // Where the anchor lies in the frame (pixels, with lens distortion): mode 1 when the position
    // is in front of the camera (outside the picture too), mode 2 when the track has a point in
    // the frame. *x and *y are written only on success.
    bool GetLockImageCoord(double* x, double* y, const FeatureImage& frame) const;

    Mode GetMode() const { return m_mode; }
    const vm::Vector3& GetPosition() const { return m_position; }
    const ListFeaturePoint2D& GetTrack() const { return m_track; }

   private:
    Mode m_mode = eNone;
    vm::Vector3 m_position;
    ListFeaturePoint2D m_track;
  };

  // One observer camera of the scene view. It orbits the scene's orbit centre; without a scene the
  // centre is the origin.
  class ObserverView {
   public:
    explicit ObserverView(ObserverViewType type);

    // Back to the tilted start view at distance 200 about the origin.
    void ResetObserver();
    // m_projection = perspective (15 degrees, aspect 1) times the look-at of eye, centre and up.
    void UpdateProjectionMatrix();
    // Applies navigation: one degree of input turns by half a degree; the translation moves the
    // orbit centre by half of it, in the observer's directions. The distance stays at least 3.
    void UpdateProjection(const XInput& input);
    // Turns the navigation into a move of the ground grid and world axes (groundGrid) or of the
    // whole scene instead of the observer: rotation in full degrees about the observer's up, side
    // and viewing axes, translation by half the input along side and up. The observer stays.
    void UpdateTransform(const XInput& input, Scene* scene, bool groundGrid) const;
    // Places the eye behind and above the camera, 0.4 distance back, orbiting the point at the
    // distance along its optical axis. The rotation is kept.
    void UpdateCameraAttached(const PerspectiveCamera& camera);
    // Turns the observer by the rotation of m (its translation is ignored).
    void ApplyTransform(const vm::Matrix4& m);

    const vm::Matrix4& GetProjection() const { return m_projection; }
    ObserverViewType GetType() const { return m_type; }
    const vm::Vector3& GetEye() const { return m_eye; }
    const vm::Vector3& GetUp() const { return m_up; }
    double GetDistance() const { return m_distance; }
    void SetDistance(double d) { m_distance = d; }
    vm::Matrix4& GetRotationRef() { return m_rotation; }

   private:
    ObserverViewType m_type;
    vm::Matrix4 m_projection;
    vm::Matrix4 m_rotation;  // only the 3 x 3 block is used
    double m_distance;
    vm::Vector3 m_up;
    vm::Vector3 m_eye;  // world coordinates
  };

  ViewerBase();
  ViewerBase(const ViewerBase&) = delete;
  ViewerBase& operator=(const ViewerBase&) = delete;
  // Leaves the controller's viewer group, so the group never calls a destroyed viewer.
  ~ViewerBase() override;

  virtual bool IsVisible() const { return true; }
  // Draws the viewer anew.
  virtual void Repaint() = 0;
  virtual bool HasGUI() const { return false; }
  // Redraws the window area of the rectangle grown by margin pixels.
  virtual void RepaintArea(const UpdateRect& rect, long margin) = 0;
  // Window (draw buffer) size in pixels.
  virtual long GetWidth() const = 0;
  virtual long GetHeight() const = 0;
  virtual long GLMakeCurrent() = 0;
  virtual bool ControlKeyPressed() const { return (m_lastKey & 0x1000) != 0; }
  virtual bool ShiftKeyPressed() const { return (m_lastKey & 0x200) != 0; }
  virtual bool AltKeyPressed() const { return (m_lastKey & 0x800) != 0; }
  virtual bool KeyReleased() const { return m_lastKey == 511; }
  virtual void AddStringExternal(double, double, const std::string&) {}
  virtual void AddStringExternal(double, double, int, int, int, const std::string&) {}

  // Shows the frame: 0; -1 for an empty frame (the viewer then shows none) or when the controller
  // has no tracker or scene (warning; the frame is kept). A frame of another size fits the zoom
  // anew. Does not repaint.
  long SetFImage(const SharedPtr<FeatureImage>& frame);
  const SharedPtr<FeatureImage>& GetFImage() const { return m_frame; }
  // Slots of the controller's frame, sequence and selection signals.
  void HandleCurrentFrameChanged();
  void HandleSequencePropertyChanged();
  void HandleSelectionChanged();

  // Back to the start view: observer, zoom, no selection, then a repaint.
  void Reset();
  // Resets the current observer when the scene view is shown or when forced.
  void ResetView(bool force);

  // Window <-> image coordinates; image pixel centres are at integers.
  double GetImageCoordX(long wx) const;
  double GetImageCoordY(long wy) const;
  double GetWindowCoordX(double x) const;
  double GetWindowCoordY(double y) const;

  // Fits the image into the window (never enlarging it), centres it and repaints.
  void ResetZoom();
  // Zooms by f about the last mouse position, snapping to nearby whole or reciprocal whole zooms;
  // a zoom outside [0.05, 100] is refused. The caller repaints.
  void MultiplyZoom(double f);
  // Display aspect (width / height) of the whole image; sets the horizontal scale. Zoom and offsets
  // are kept and nothing is repainted.
  void SetImageAspectRatio(double aspect);
  double GetZoom() const { return m_zoom; }
  double GetAspectScale() const { return m_aspectScale; }
  int GetImageOffsetX() const { return m_imageOffsetX; }
  int GetImageOffsetY() const { return m_imageOffsetY; }
  // Step size for observer distances.
  static double DeltaTransScale(double d) { return (200.0 + d) / 40.0; }

  // The current view options (a process-wide default when the stack is empty).
  const ViewOptions::Parameter& GetViewOptionsParameter() const;
  // Both overwrite the current options, mark the view dirty and repaint.
  void SetViewOptionsParameter(const ViewOptions::Parameter& p);
  void SetViewOptions(const ViewOptions::Parameter& p) { SetViewOptionsParameter(p); }
  // No repaint.
  void SetViewOptionDrawFlags(BitMask flags);
  void MakeDirty() { m_dirty = true; }
  bool IsDirty() const { return m_dirty; }
  bool ArePointsStale() const { return m_pointsStale; }

  void SetEditMode(EditMode mode);
  EditMode GetEditMode() const { return m_editMode; }
  void SetSelectionTool(SelectionTool tool) { m_selectionTool = tool; }
  SelectionTool GetSelectionTool() const { return m_selectionTool; }
  // Mode 3 repaints at once, so the observer jumps to the frame's camera.
  void SetSceneManipMode(SceneManipMode mode);
  SceneManipMode GetSceneManipMode() const { return m_sceneManipMode; }
  void SetStateFlags(long bits, bool on) { m_stateFlags.SetBitMaskValue(bits, on); }
  // True when any of the bits is set.
  bool GetStateFlags(long bits) const { return m_stateFlags.GetBitMaskValue(bits); }
  bool GetCommitSceneMove() const { return m_commitSceneMove; }
  // Which parts the manipulator handle shows; passed on to the scene's handle when there is one.
  void Set3DHandleMask(bool move, bool rotate, bool scale);
  // Builds a scene object of the type on the selected 3-D points in the object colour, a plane
  // turned to face the shown frame's camera; deselects, pushes one undo step, repaints.
  void AddSceneObject(Scene::ObjectType type);

  // Creates the four observers (index i holds type i) and sets the manipulation mode to 0.
  void InitObserverViews();
  // Turns every observer by the rotation of m, so they keep their view of data moved by m.
  void ApplyObserverTransform(const vm::Matrix4& m);
  ObserverView& GetObserverView() { return m_observerViews[m_currentObserverView]; }
  const std::vector<ObserverView>& GetObserverViews() const { return m_observerViews; }
  XInput& GetInputRef() { return m_input; }
  LockViewAnchor& GetLockViewAnchor() { return m_lockAnchor; }
  const LockViewAnchor& GetLockViewAnchor() const { return m_lockAnchor; }

  // Polygon masks and reference lines are clicked as pending vertices, then closed into one new
  // object of the tracker's vertex object pool with one undo step.
  // Both add a pending vertex keyed at the shown frame (nothing without one) and mark the project
  // changed.
  void AppendMaskPoint(const vm::Vector3& position);
  void AppendReferenceLinePoint(const vm::Vector3& position);
  // 3 or more pending vertices become a mask named "Mask_<counter>"; fewer are dropped. Ends mask
  // drawing. Without a tracker, and while a run works (its thread reads the masks at every frame),
  // the pending vertices and the drawing stay (warning) and it returns false.
  bool ClosePolygonMask();
  // Closes any pending mask, repaints and starts drawing a new one; nothing more while a run works.
  void NewPolygonMask();
  // Shows reference lines (draw flag 0x8000, announced once) and starts drawing one.
  void NewReferenceLine();
  // The pending vertices in pairs (an unpaired last one dropped) become a line named after its
  // position in the pool's list; fewer than 2 are dropped. Ends line drawing; without a tracker
  // (warning) the paired vertices stay.
  void CloseReferenceLine();
  // Adds a default line through the image centre, 0.7 half image heights to either side, turned
  // 5 degrees further for every line already in the pool. Nothing without a frame or a tracker.
  void AddReferenceLine();
  // Passes the ground grid's pose on to the tracking data, turns the observers along and repaints
  // all viewers; with one undo step when `undoable` (the user's edit), with none when the system
  // puts the grid back for data it replaces (an open), so that it cannot refuse or evict a step.
  void AlignGroundGridAndSyncScene(bool undoable = true);

  // Drawing into the viewer's Draw2D and render context, bound to a buffer region by
  // Viewer::Update. The image view (mode 0) shows the frame with its overlays; the scene view
  // (mode 1) first applies the pending observer input or commits a finished ground-grid or scene
  // drag (one undo command), then renders the scene seen by the current observer.
  void DrawImageView();
  void DrawSceneView();

  // Parts of the image view, in image coordinates of the current frame. Tracking results are
  // left out while the running pass holds the frame (frame flag 8).
  void DrawFPoints() const;
  void DrawAnchors() const;
  // Discs at the projections of the frame's 3-D points and/or lines from them to their 2-D points.
  void DrawPoints3D(bool points, bool lines) const;
  // The rubber band of the rectangle selection (also drawn by the scene view).
  void DrawSelectionRectangle() const;
  void DrawPolygonMasks() const;
  // Draws nothing for a gizmo without all twelve positions at the frame.
  void DrawFocalGizmo();
  void DrawReferenceLines() const;

  // Of one point: the image y range of all that DrawFPoints draws for it (track window, marker,
  // ellipse), and the projection of its 3-D point that DrawPoints3D draws (u NaN: none).
  struct OverlayPoint {
    double top, bottom;
    double u, v;
  };
  // What the image view's overlays read once per redraw, gathered on the GUI thread; the bands
  // that draw the overlays side by side on the worker pool only read it.
  struct OverlayState {
    bool tracking = false;  // tracking results shown: a frame that the running pass does not hold
    const ListFeaturePoint2D* fpoints = nullptr;  // the frame's active list
    const ListFeaturePoint2D* anchors = nullptr;
    bool fpointsHave3d = false;  // a live 3-D point behind a point of the list
    bool anchorsHave3d = false;
    bool anySelected = false;  // a 2-D point selected anywhere
    // Per point of fpoints, what lets a band pass over the points it cannot touch; null: none.
    const OverlayPoint* points = nullptr;
  };
  // The state for the current frame; tracking asks for the tracking results' part too.
  OverlayState GatherOverlayState(bool tracking) const;
  // Everything the image view draws after the scene (points, tracks, anchors, reprojection lines,
  // masks, gizmos, reference lines, caption, selection) into d, which may cover a part of the
  // region only. track: scratch of the one-colour tracks. Only reads the viewer and the data.
  void DrawImageOverlays(const Draw2D& d, const OverlayState& state,
                         std::vector<double>& track) const;
  // The overlays over the region of m_draw2D: in horizontal bands on the global worker pool when
  // the region is large enough to pay for it, else at once.
  void DrawImageOverlaysInBands(const OverlayState& state);
  // The parts of DrawImageOverlays.
  void DrawFPoints(const Draw2D& d, const OverlayState& state, std::vector<double>& track) const;
  void DrawAnchors(const Draw2D& d, const OverlayState& state, std::vector<double>& track) const;
  // With `at`, the projections are taken from it rather than made again.
  void DrawPoints3D(const Draw2D& d, const ListFeaturePoint2D& list, bool points, bool lines,
                    const OverlayPoint* at = nullptr) const;
  // Fills state.points for the current frame's points (m_overlayPoints).
  void MeasureOverlays(OverlayState& state);
  // at[i] for every point of the list (before, after: the track lengths; ellipse, lines: what is
  // drawn), in slices on the global worker pool.
  void MeasureOverlayPoints(const ListFeaturePoint2D& list, long before, long after, bool ellipse,
                            bool lines, OverlayPoint* at) const;
  void DrawSelectionRectangle(const Draw2D& d) const;
  void DrawPolygonMasks(const Draw2D& d) const;
  void DrawFocalGizmo(const Draw2D& d) const;
  void DrawReferenceLines(const Draw2D& d) const;

  // Input. Key presses record the held modifiers (0x200 Shift, 0x800 Alt, 0x1000 Ctrl); an event
  // without modifiers releases them. Mouse positions are window pixels; buttons 1 left, 2 middle,
  // 3 right, 4 and 5 the wheel. All return false, except a left release without a scene (true).
  bool KeyPressEvent(long key);
  bool KeyReleaseEvent(long key);
  bool MouseClickEvent(unsigned char button, long x, long y);
  bool MouseMoveEvent(unsigned char button, long x, long y);
  bool MouseReleaseEvent(unsigned char button, long x, long y);
  bool MouseWheelEvent(unsigned char button, long x, long y);
  // Image pan (middle, or right with Shift) and zoom (right with Alt, the wheel); true when acted.
  bool MouseMoveTransformImage();
  bool MouseWheelTransformImage();
  bool IsSelectedObjectHitByMouse(long x, long y) const;
  bool IsObjectHitByMouse(long x, long y) const;
  // Whether the manipulator handle lies under the window position.
  bool IsSelectedObjectAGizmo(long x, long y);
  // The selection tools over the viewer's drag (window rectangle and image area); the number of
  // objects changed (the circle: 1 when it ran). They repaint the dragged area.
  long RectangleSelect(const UpdateRect& rect, const RectangleVB& area, bool select);
  long CircleSelect(const UpdateRect& rect, const RectangleVB& area, bool select);
  long LassoSelect(bool select);
  // Drops the last pending mask vertex, never the first.
  void RemovePreviousMaskPoint();

  // Queries behind the tools. A click is an image area of zero size: it is widened by 5 window
  // pixels and keeps only the nearest hit; a mask around it or a line within 10 pixels is taken
  // whole when no vertex is hit. Hits are appended to *out; the count is of points or vertices.
  // Vertex candidates are keyed by vertex id, so ties go the same way on every run.
  using VertexCandidates = std::map<unsigned, std::pair<const Vertex*, const VertexObject*>>;
  long GetObjectsWithinRectangle(std::vector<const UIDBase*>* out, const UpdateRect& window,
                                 const RectangleVB& image) const;
  // Ignores vertex objects, whose selection follows their vertices.
  bool IsSelectedObjectWithinRectangle(const UpdateRect& window, const RectangleVB& image) const;
  // Every point and anchor of the frame, whatever is shown.
  long GetFPoint2DWithinRectangle(std::vector<const UIDBase*>* out, const RectangleVB& area) const;
  long GetPolygonVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                         const RectangleVB& area) const;
  long GetReferenceLineVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                               const RectangleVB& area) const;
  long GetFocalGizmoVerticesWithinRectangle(std::vector<const UIDBase*>* out,
                                            const RectangleVB& area) const;
  long GetSceneObjectsWithinRectangle(std::vector<const UIDBase*>* out,
                                      const UpdateRect& window) const;
  // The shown points and anchors; selects (never deselects) and counts what it set, or with
  // select false only counts.
  long SelectFPoint2D(const RectangleVB& area, bool select);
  long SelectPolygonVertices(const RectangleVB& area, bool select);
  long SelectReferenceLine(const RectangleVB& area, bool select);
  long SelectFocalGizmo(const RectangleVB& area, bool select);
  // Automatic points inside the lasso, given in pick coordinates (window minus overlay origin).
  long SelectFPoint2DInArea(const std::vector<vm::Vector2>& polygon, bool select);
  // Brush in image coordinates: selects, or with Shift deselects; the number changed.
  long CircleSelectFPoint2D(double x, double y, double radius);
  RectangleVB GetOrderedRectangle(const RectangleVB& area) const;
  void SelectCurrentVertices(VertexCandidates* candidates, const std::vector<Vertex>& pending,
                             const RectangleVB& ordered) const;
  void SelectVertices(VertexCandidates* candidates, const VertexObject& object,
                      const RectangleVB& ordered) const;
  // Keeps the candidate of an object nearest to (x, y); pending vertices never stay.
  void ReduceToSingleSelection(VertexCandidates* candidates, double x, double y) const;

  Signal2<const ViewerBase&, MessageType> m_messageSignal;
  // Request to create a 2-D point at an image position of the frame.
  Signal4<double, double, FeatureImage*, CameraTrackingManager*> m_addPointSignal;
  Signal1<SelectionTool> m_selectionToolSignal;

 protected:
  int m_lastKey;  // modifier bits 0x200 shift, 0x800 alt, 0x1000 control, 0x2000; 0 none
  std::int16_t m_mouseX, m_mouseY;
  std::int16_t m_mouseDX, m_mouseDY;
  std::int16_t m_pressX, m_pressY;
  std::uint8_t m_button;  // 0 none, 1 left, 2 middle, 3 right, 4 and 5 wheel
  EditMode m_editMode;
  double m_zoom;                       // window pixels per image pixel, vertically
  double m_aspectScale;                // extra horizontal factor
  int m_imageOffsetX, m_imageOffsetY;  // window position of the image's upper-left pixel edge
  int m_overlayOriginX, m_overlayOriginY;
  SharedPtr<FeatureImage> m_frame;
  KVRRenderContext_SW m_renderContext;
  Draw2D m_draw2D;
  RectangleVB m_selectionArea;
  UpdateRect m_updateRect;  // selection drag area, window coordinates
  unsigned m_handlePart;
  XInput m_input;
  std::vector<ObserverView> m_observerViews;
  unsigned m_currentObserverView;
  SceneManipMode m_sceneManipMode;
  bool m_commitSceneMove;         // commit the moved ground grid or scene at the next scene drawing
  PoseSnapshot m_sceneMoveStart;  // the poses when the pending whole-scene move began
  bool m_handleMove, m_handleRotate, m_handleScale;
  long m_maskCount;
  std::vector<Vertex> m_pendingMask;
  std::vector<Vertex> m_pendingLine;
  UpdateRect m_lineRubberRect;
  std::stack<ViewOptions::Parameter> m_viewOptions;  // one entry, only ever overwritten
  BitMask m_stateFlags;
  std::uint32_t m_objectColor;  // ARGB of new scene objects
  bool m_dirty;                 // rebuild the view at the next drawing
  bool m_pointsStale;           // refresh the scene's 3-D points for a new frame
  // This redraw goes without the tracking lock (a long write holds it).
  bool m_trackingBusy = false;
  // The frame's size as the views show it: its camera's, or, while a long write holds the tracking
  // data (its trial reconstructions set other cameras on frames for a while), the sequence's frame
  // size, which the cameras are made with.
  static void ShownFrameSize(const FeatureImage& frame, const ImageCache& cache, bool held,
                             unsigned& width, unsigned& height);
  // Overlays drawn through the lens (flag 0x100), unless the camera is being written.
  bool LensMappedOverlays() const {
    return !m_trackingBusy && GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x100);
  }
  std::vector<vm::Vector2> m_lassoPoints;
  LockViewAnchor m_lockAnchor;
  SelectionTool m_selectionTool;
  bool m_dragSelected;
  bool m_pressSelected = false;  // the press of this drag selected what lay under it
  Controller* m_controller;      // the singleton, not owned
  // Positions of a one-colour track, x y pairs: kept here so that repaints do not allocate and the
  // user's track lengths never size a stack array.
  mutable std::vector<double> m_trackPositions;
  // One drawing object and track scratch per band of the banded overlays, kept so that repaints
  // do not allocate.
  struct OverlayBand {
    Draw2D draw;
    std::vector<double> track;
  };
  std::vector<std::unique_ptr<OverlayBand>> m_overlayBands;
  std::vector<OverlayPoint> m_overlayPoints;  // OverlayState::points of this redraw

  // Input helpers. PickPosition: window position -> pick position of the render context; false
  // (unchanged) for a viewing mode other than 0 or 1.
  bool PickPosition(long* x, long* y) const;
  void RecordLassoPoint(long x, long y);
  void DragSelected(long x, long y, bool first);
  vm::Vector2 ReleaseImagePosition(long x, long y) const;
  double PickTolerance() const;
  bool UndistortedDisplay() const;
  void VertexImagePosition(vm::Vector3* p) const;
  std::vector<const FeaturePoint2D*> FPoint2DWithinRectangle(const RectangleVB& area,
                                                             bool all) const;
  bool m_dragFirstMove = false;  // the next move is the drag's first
};

// One drag step (window pixels) of handle part 1 to 19 on the object, with the render context's
// projection; other parts change nothing.
void PerformHandleAction(KVRObject* object, const vm::Matrix34& projection, unsigned part,
                         double dx, double dy);

}  // namespace uic
