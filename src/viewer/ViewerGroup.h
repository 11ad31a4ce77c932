#pragma once

#include <vector>

#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

namespace uic {

class ViewerBase;

// The controller's part that knows the viewers (not owned) and the active one. GUI thread only.
class ViewerGroup : public HasSlots {
 public:
  ViewerGroup() = default;
  ViewerGroup(const ViewerGroup&) = delete;
  ViewerGroup& operator=(const ViewerGroup&) = delete;
  ~ViewerGroup() override;

  // Registers the viewer (null is ignored); the first one registered is the active one.
  void AddViewer(ViewerBase* viewer);
  // Forgets the viewer; the active one becomes the first remaining.
  void RemoveViewer(const ViewerBase* viewer);
  // A registered viewer becomes the active one, and the frame it shows the current frame.
  void SetActiveViewer(const ViewerBase& viewer);
  ViewerBase* GetActiveViewer() const { return m_activeViewer; }
  // In registration order.
  void RepaintAllViewer();
  // Every viewer back to its start view, showing the frame.
  void ResetAllViewer(const SharedPtr<FeatureImage>& frame);
  // Every viewer shows no frame.
  void ClearAllViewer();

 private:
  std::vector<ViewerBase*> m_viewers;  // not owned
  ViewerBase* m_activeViewer = nullptr;
};

}  // namespace uic
