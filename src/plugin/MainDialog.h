#pragma once

#include <cstdint>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "core/HasSlots.h"
#include "plugin/LogFileWriter.h"
#include "sdk/Filename.h"
#include "sdk/GeDialog.h"
#include "sdk/String.h"

namespace uic {
class Controller;
}

// The application window: a non-modal host dialog. The object lives as long as the command that
// owns it; its window opens and closes any number of times in between. Host callbacks run on the
// host's main thread.
class MainDialog : public GeDialog, public HasSlots {
 public:
  // The workflow tab whose view filter is current.
  enum TabIndex : int {
    eInsertion = 0,
    eDistortion = 1,
    eTracking = 2,
    eSceneManipulation = 3,
    eLocators = 4,
    ePolygonMasks = 5,
    eNoTab = 6,
  };
  // What the menus and the tracking widgets offer.
  enum MenuState : int { eNoSequence = 0, eSequenceIdle = 1, eTrackingRuns = 2 };
  // Menu ids.
  enum MenuItem : long { eMenuFirst = 20000, eMenuLast = 20041 };

  // Installs the log sink (level 6), sizes the worker pool, registers a new tracker with the
  // controller, records the product.
  MainDialog();
  // Stops and joins the tracking thread, releases the worker pool and puts the default log sink
  // back.
  ~MainDialog() override;

  // Each opening: layout 10001, menu bar, menu state 0, defaults; the project is cleared.
  bool CreateLayout() override;
  // Asks question 10232: false (close) for yes.
  bool AskClose() override;
  // The window closed: the run is stopped and the project cleared.
  void DestroyWindow() override;

  // Writes every default into the gadgets.
  void SetupDefaults();
  void SetMenuState(MenuState state);
  // The editing panels show no selection.
  void DeactivateAllSelectionWidgets();
  // Check boxes 10025, 10026, 10027 get the bits 1, 2, 4.
  void SetTrackingStepCheckboxes(BitMask steps);
  // The prior-focal fields show the standard lens.
  void ResetPriorCameraFOV();
  // The text with every "LINEBREAK" replaced by a line break.
  static String ReplaceLB(String text);

  // Field setters (value, limits, step and format of each field).
  void SetEditSceneObjectTransform(const vm::Vector3& position, const vm::Vector3& scale,
                                   const vm::Vector3& hpb);  // hpb in radians
  void SetEditPriorFOV(double fov);                          // radians
  void SetEditPriorF35(double f);                            // mm, 35 mm equivalent
  void SetEditMaxFPoint2D(long n);
  void SetEditMinFPoint2DDistance(double d);  // pixels
  void SetEditFPoint2DSensitivity(
      double s);  // the detector's threshold; shown as 0.5 - ln(s/100)/10
  void SetEitMinTrackLength(long n);
  void SetEditSceneDistance(double d);  // metres
  void SetEditLocatorPos(double x, double y, double z);

  bool IsPlaying() const { return m_playing; }
  std::int64_t GetPlayStep() const { return m_play_step; }
  TabIndex GetCurrentTab() const { return m_current_tab; }

 private:
  // Stops a tracking run and waits for its thread.
  void StopAndJoinThreads();

  LogFileWriter m_log_writer;
  std::int32_t m_current_start = 0;
  std::int32_t m_current_end = 0;
  std::int64_t m_num_images = 0;
  bool m_playing = false;
  std::int64_t m_play_step = 1;
  bool m_anchor_mode = true;
  double m_global_scene_scale = 1.0;
  double m_reference_distance = -1.0;  // none
  TabIndex m_current_tab = eInsertion;
  Filename m_project_file;
  uic::Controller* m_controller = nullptr;  // not owned
};
