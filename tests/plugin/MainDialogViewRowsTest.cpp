// The polygon-key, Foerstner and interlacing rows of the dialog's gadgets.

#include <gtest/gtest.h>

#include <vector>

#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/Vertex.h"
#include "plugin/MainDialogViewFixture.h"

namespace {

using ViewRowsTest = ViewDialogTest;

Vertex vertex_at(double x, double y, long frame) {
  Vertex v;
  v.SetValue(frame, vm::Vector3(x, y, 0.0));
  return v;
}

TEST_F(ViewRowsTest, PolygonKeysMoveTheSliderOnlyWithinTheRangeAndShowTheFrame) {
  Load(10);
  // A mask keyed at frames 2 and 8; the viewer shows frame 5.
  VertexObjectPool& pool = m_tracker->GetVertexObjectPoolRef();
  std::vector<Vertex> drawn = {vertex_at(1, 1, 2), vertex_at(8, 1, 2), vertex_at(8, 8, 2)};
  VertexObject* mask = pool.AddPolygonMask(10, drawn, 2);
  ASSERT_NE(mask, nullptr);
  mask->SetVertexPosition(&mask->GetVertexList().front(), vm::Vector3(2, 2, 0), 8);
  View().SetFImage(m_tracker->GetFeatureImageList()[5]);
  Set(10007, 5);
  host::Pump();
  long frame = -1;
  Press(10085);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 2);
  // Unlike the anchor keys, the polygon keys show the frame at once.
  EXPECT_EQ(View().GetFImage().GetPtr(), m_tracker->GetFeatureImageList()[2].GetPtr());
  Press(10086);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 8);
  EXPECT_EQ(View().GetFImage().GetPtr(), m_tracker->GetFeatureImageList()[8].GetPtr());
  EXPECT_TRUE(Logged("polygon key index 8"));

  // Beyond the end field: neither slider nor frame move.
  View().SetFImage(m_tracker->GetFeatureImageList()[4]);
  Set(10009, 7);
  Set(10007, 4);
  Press(10086);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 4);
  EXPECT_EQ(View().GetFImage().GetPtr(), m_tracker->GetFeatureImageList()[4].GetPtr());
  // Before the start field likewise.
  Set(10005, 3);
  Press(10085);
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 4);
  EXPECT_EQ(View().GetFImage().GetPtr(), m_tracker->GetFeatureImageList()[4].GetPtr());
  EXPECT_TRUE(Logged("polygon key index 2"));

  // Only masks of the name in the name field count.
  mask->SetName("wall");
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10080, GeData(String("door"))));
  Set(10005, 0);
  Set(10009, 9);
  Press(10086);
  EXPECT_TRUE(Logged("polygon key index -1"));
  ASSERT_TRUE(Dialog().GetLong(10007, frame));
  EXPECT_EQ(frame, 4);
}

TEST_F(ViewRowsTest, TheFoerstnerBoxDetectsOnTheShownFrameAndSetsTheSnapFlag) {
  Load(4);
  uic::FPointTrackEdit& edit = uic::Controller::GetInstance()->GetFPointTrackEditRef();
  View().SetFImage(m_tracker->GetFeatureImageList()[3]);
  Set(10063, 1);
  EXPECT_TRUE(edit.GetBitMaskValue(2));
  EXPECT_TRUE(Logged("UpdateFoerstnerFeatures: image index 3"));
  Set(10063, 0);
  EXPECT_FALSE(edit.GetBitMaskValue(2));
}

TEST_F(ViewRowsTest, InterlacingRebuildsTheFramesFromTheFields) {
  Load(3);
  FeatureImage* frame = m_tracker->GetFeatureImageList()[0].GetPtr();
  ListFeaturePoint2D points(1);
  points[0].AllocNew(frame, 3.0, 4.0);
  frame->AddFPoints(points);
  int undone = 0, redone = 0;
  uic::UndoMgr::PushCommand(new CountingCommand(&undone, &redone));

  // Both fields of every picture: twice the frames, the old points and undo steps gone.
  Set(10016, 3);
  const auto& settings = uic::Controller::GetInstance()->GetSequenceSettings();
  EXPECT_EQ(settings.m_interlacing, 3);
  EXPECT_EQ(settings.m_numImages, 6);
  ASSERT_EQ(m_tracker->GetFeatureImageList().size(), 6u);
  for (const auto& f : m_tracker->GetFeatureImageList()) {
    ASSERT_FALSE(f.IsNull());
    EXPECT_TRUE(f->GetFPointList().empty());
  }
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);

  Set(10016, 0);
  EXPECT_EQ(uic::Controller::GetInstance()->GetSequenceSettings().m_interlacing, 0);
  EXPECT_EQ(m_tracker->GetFeatureImageList().size(), 3u);
}

}  // namespace
