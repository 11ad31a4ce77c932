/*
 * Keeps a list of viewers in registration order together with the active one, and passes repaint,
 * reset and clear requests on to each of them. Activating a viewer also moves the controller to
 * the frame that viewer shows.
 */
#include "viewer/ViewerGroup.h"

#include <algorithm>

#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace uic {

ViewerGroup::~ViewerGroup() = default;

void ViewerGroup::AddViewer(ViewerBase* viewer) {
  if (viewer == nullptr) return;
  m_viewers.push_back(viewer);
  m_activeViewer = m_viewers.front();
}

void ViewerGroup::RemoveViewer(const ViewerBase* viewer) {
  std::erase(m_viewers, viewer);
  if (m_activeViewer == viewer) m_activeViewer = m_viewers.empty() ? nullptr : m_viewers.front();
}

void ViewerGroup::SetActiveViewer(const ViewerBase& viewer) {
  // The search rejects unregistered viewers and supplies the non-const pointer that the const
  // reference can't give.
  const auto it = std::find(m_viewers.begin(), m_viewers.end(), &viewer);
  if (it == m_viewers.end()) return;
  m_activeViewer = *it;
  const SharedPtr<FeatureImage>& frame = viewer.GetFImage();
  if (!frame.IsNull())
    Controller::GetInstance()->SetCurrentFrame(static_cast<unsigned long>(frame->GetIndex()),
                                               false);
}

void ViewerGroup::RepaintAllViewer() {
  for (ViewerBase* v : m_viewers) v->Repaint();
}

void ViewerGroup::ResetAllViewer(const SharedPtr<FeatureImage>& frame) {
  for (ViewerBase* v : m_viewers) {
    // The view is reset before the new frame is set.
    v->Reset();
    v->SetFImage(frame);
  }
}

void ViewerGroup::ClearAllViewer() {
  for (ViewerBase* v : m_viewers) v->SetFImage(SharedPtr<FeatureImage>());
}

}  // namespace uic
