#pragma once

#include <string>
#include <vector>

#include "plugin/PluginFixture.h"
#include "viewer/Controller.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

// A viewer that records its repaints and cursors; it stands for the dialog's display area.
class RecordingViewer : public uic::ViewerBase {
 public:
  void Repaint() override { ++repaints; }
  void RepaintArea(const uic::UpdateRect&, long) override {}
  long GetWidth() const override { return 320; }
  long GetHeight() const override { return 240; }
  long GLMakeCurrent() override { return 0; }
  void ChangeCursor(CursorType type) override { cursors.push_back(type); }

  unsigned DrawFlags() const { return GetViewOptionsParameter().m_drawFlags.GetBitMask(); }
  unsigned ViewingMode() const { return GetViewOptionsParameter().m_viewingMode; }

  int repaints = 0;
  std::vector<int> cursors;
};

// An undo step that counts how often it was undone and redone.
class CountingCommand : public uic::Command {
 public:
  explicit CountingCommand(int* undone, int* redone) : m_undone(undone), m_redone(redone) {}
  void CreateCommand() override {}
  void Undo() override { ++*m_undone; }
  void Redo() override { ++*m_redone; }

 private:
  int* m_undone;
  int* m_redone;
};

// The dialog with a sequence of n small pictures loaded and a viewer in the controller's group.
class ViewDialogTest : public SequenceDialogTest {
 protected:
  void SetUp() override {
    SequenceDialogTest::SetUp();
    uic::Controller::GetInstance()->AddViewer(&m_viewer);
    uic::Controller::GetInstance()->SetActiveViewer(m_viewer);
  }
  void TearDown() override {
    uic::UndoMgr::ClearStack();
    uic::Controller::GetInstance()->RemoveViewer(&m_viewer);
    SequenceDialogTest::TearDown();
  }
  bool Checked(long menu) const {
    const auto& states = Dialog().GetHostState().menu_states;
    const auto it = states.find(menu);
    return it != states.end() && it->second.second;
  }
  bool Enabled(long menu) const { return host::IsMenuEnabled(Dialog(), menu); }
  // Whether a console line holds the text.
  static bool Logged(const std::string& text) {
    for (const std::string& line : host::GetConsole())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The workflow icon clicked, its event delivered.
  void Side(int icon) {
    Dialog().GetToolbar().ToggleIcon(icon);
    host::Pump();
  }
  void Menu(long id) { ASSERT_TRUE(host::ChooseMenu(Dialog(), id)) << id; }

  RecordingViewer m_viewer;
};
