// The viewer's polygon-mask and reference-line editing.
#include "viewer/ViewerBase.h"

#include <cmath>
#include <string>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "viewer/Controller.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"

namespace uic {

namespace {

// The ARGB colour the preferences give a drawing role; 0 for a role index outside the palette.
unsigned role_colour(int role) {
  const Preferences::Parameter& p = *Preferences::GetGlobalParams();
  const int index = p.m_color_index[role];
  return index >= 0 && index < Preferences::kPaletteSize ? p.m_palette[index] : 0u;
}

// Bit of a vertex object's flags: its colour was set on creation.
constexpr unsigned kColourSet = 1;

Vertex pending_vertex(const vm::Vector3& position, long frame) {
  Vertex v;
  v.SetValue(frame, position);
  return v;
}

// The frame a new vertex object is keyed at: the shown one, else the controller's current frame
// (the viewer may have been cleared while points were pending).
long key_frame(const SharedPtr<FeatureImage>& shown, const Controller& controller) {
  if (!shown.IsNull()) return shown->GetIndex();
  return controller.GetCurrentFrame() < 0 ? 0 : controller.GetCurrentFrame();
}

}  // namespace

void ViewerBase::AppendMaskPoint(const vm::Vector3& position) {
  if (m_frame.IsNull()) return;
  m_pendingMask.push_back(pending_vertex(position, m_frame->GetIndex()));
  m_controller->SetNeedSave(true);
}

void ViewerBase::AppendReferenceLinePoint(const vm::Vector3& position) {
  if (m_frame.IsNull()) return;
  m_pendingLine.push_back(pending_vertex(position, m_frame->GetIndex()));
  m_controller->SetNeedSave(true);
}

bool ViewerBase::ClosePolygonMask() {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::ClosePolygonMask: tracking manager not set!");
    return false;
  }
  // A mask added mid-run would apply to the frames after it only.
  if (tracker->RunWorks()) {
    logging::Message(logging::Warning,
                     "ViewerBase::ClosePolygonMask: tracking in progress, mask not closed");
    return false;
  }
  if (m_pendingMask.size() > 2) {
    VertexObjectPool& pool = tracker->GetVertexObjectPoolRef();
    UndoMgr::PushCommand(new VertexObjectPoolCmd(&pool, VertexObjectPoolCmd::eNewObject));
    VertexObject* object = pool.AddPolygonMask(tracker->GetNumImages(), m_pendingMask,
                                               key_frame(m_frame, *m_controller));
    if (auto* mask = dynamic_cast<PolygonMask*>(object)) {
      // Formatted to its full length: the counter only grows.
      mask->SetName(("Mask_" + std::to_string(m_maskCount)).c_str());
      mask->SetFaceColor(vm::Vector4(role_colour(9), 0.5));
      mask->SetBitMaskValue(kColourSet, true);
      ++m_maskCount;
    }
  }
  m_pendingMask.clear();
  m_controller->GetSelection().Deselect(false);
  m_stateFlags.SetBitMaskValue(eStatePolygonMask, false);
  ResetCursor();
  m_controller->NotifyObjectPoolChange();
  return true;
}

void ViewerBase::NewPolygonMask() {
  // Refused during a run, the open mask stays the one being drawn.
  if (!ClosePolygonMask() && m_controller->GetCTracker() != nullptr) return;
  Repaint();
  m_stateFlags.SetBitMaskValue(eStatePolygonMask, true);
}

void ViewerBase::NewReferenceLine() {
  if (m_viewOptions.empty()) return;
  m_viewOptions.top().m_drawFlags.SetBitMaskValue(0x8000, true);
  m_messageSignal.Emit(*this, eMsgDrawFlags);
  m_stateFlags.SetBitMaskValue(eStateReferenceLine, true);
  ChangeCursor(ePlacePoints);
}

void ViewerBase::CloseReferenceLine() {
  m_stateFlags.SetBitMaskValue(eStateReferenceLine, false);
  ResetCursor();
  // A line is built from pairs of points.
  if (m_pendingLine.size() % 2 == 1) m_pendingLine.pop_back();
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::CloseReferenceLine: tracking manager not set!");
    return;
  }
  if (m_pendingLine.size() > 1) {
    VertexObjectPool& pool = tracker->GetVertexObjectPoolRef();
    UndoMgr::PushCommand(new VertexObjectPoolCmd(&pool, VertexObjectPoolCmd::eNewObject));
    VertexObject* object = pool.AddLineStrip(m_pendingLine, key_frame(m_frame, *m_controller), 0,
                                             tracker->GetNumImages() - 1);
    if (auto* line = dynamic_cast<LineStrip*>(object)) {
      const long position = static_cast<long>(pool.GetNumLineStrips()) - 1;
      line->SetName(("Line_" + std::to_string(position)).c_str());
      line->SetLineColor(vm::Vector4(role_colour(13), 1.0));
      line->SetBitMaskValue(kColourSet, true);
    }
  }
  m_pendingLine.clear();
  m_controller->GetSelection().Deselect(false);
  m_stateFlags.SetBitMaskValue(eStateReferenceLine, false);
  ResetCursor();
  m_controller->NotifyObjectPoolChange();
}

void ViewerBase::AddReferenceLine() {
  if (m_frame.IsNull()) return;
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::AddReferenceLine: tracking manager not set!");
    return;
  }
  const double n = static_cast<double>(tracker->GetVertexObjectPoolRef().GetNumLineStrips());
  const double a = n * M_PI / 180.0 * 5.0;
  const double w2 = static_cast<double>(m_frame->GetCamera().Width() / 2);
  const double h2 = static_cast<double>(m_frame->GetCamera().Height() / 2);
  const double r = 0.7 * h2;
  const double dx = r * std::sin(a);
  const double dy = r * std::cos(a);
  NewReferenceLine();
  AppendReferenceLinePoint(vm::Vector3(w2 + dx, h2 - dy, 0.0));
  AppendReferenceLinePoint(vm::Vector3(w2 - dx, h2 + dy, 0.0));
  CloseReferenceLine();
  Repaint();
}

}  // namespace uic
