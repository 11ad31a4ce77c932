#pragma once

#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"

namespace uic {

class Controller;

// The host-independent viewer: shows a frame of the sequence or the 3-D scene and turns input into
// navigation, selection and editing. This declaration holds what the controller's viewer group
// uses. GUI thread only.
class ViewerBase : public HasSlots {
 public:
  ViewerBase();
  ViewerBase(const ViewerBase&) = delete;
  ViewerBase& operator=(const ViewerBase&) = delete;
  // Leaves the controller's viewer group, so the group never calls a destroyed viewer.
  ~ViewerBase() override;

  // Draws the viewer anew.
  virtual void Repaint() = 0;

  // Shows the frame: 0; -1 for an empty frame (the viewer then shows none) or when the controller
  // has no tracker or scene (warning; the frame is kept). Does not repaint.
  long SetFImage(const SharedPtr<FeatureImage>& frame);
  const SharedPtr<FeatureImage>& GetFImage() const { return m_frame; }
  // Back to the start view: the controller's selection is cleared, then the viewer repaints.
  void Reset();

 private:
  SharedPtr<FeatureImage> m_frame;  // the frame shown
  Controller* m_controller;         // the singleton, not owned
};

}  // namespace uic
