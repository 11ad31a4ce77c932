// Where the free-move solve names the break: where the tracks themselves break, not where the
// solve ran out of points while the tracks went on (larger frames lose more tracks per frame, and
// tracks too short to be made points leave a place with hundreds of tracks across and no point).
#include <gtest/gtest.h>

#include <string>

#include "../model/TrackingFixture.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveSolve.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Frames 0 to 11 and 12 to 23 share only `short_tracks` tracks of four frames (10 to 13), too few
// frames for the solve to make them points; frames 24 to 35 share `late_tracks` tracks of eight
// frames (20 to 27) with those before. Fewer than 8 across 23/24 are the cut: the break is named
// there, and the place the solve lost its points is said as what it is; 8 or more tie it, and the
// place the points ran out is said alone. Without the short tracks, the first place nothing
// crosses is the break, as before. Fewer short tracks than a reliable tie needs leave the break at
// 11/12 with the count of the tracks that cross there ({n}; it gave the solve's 0 points as "0
// tracks go across").
TEST(FeatureMapMoveBreak, TheBreakIsNamedWhereTheTracksBreakNotWhereThePointsRanOut) {
  struct Case {
    unsigned short_tracks, late_tracks;
    // The place the break is named at, or the place the points ran out; {n} the tracks across
    // 11/12 (the outlier test ends a few).
    const char* named;
    bool lost;  // the place 11/12 is said to have lost its points
  };
  const Case cases[] = {
      {0, 0,
       "[the tracks break between frames 11 and 12: the frames after it are not tied to those "
       "before (0 tracks go across, fewer than the 8 any tie needs)",
       false},
      {100, 0,
       "[the tracks break between frames 23 and 24: the frames after it are not tied to those "
       "before (0 tracks go across, fewer than the 8 any tie needs); solve the stretches on "
       "either side as shots of their own",
       true},
      {100, 5,
       "[the tracks break between frames 23 and 24: the frames after it are not tied to those "
       "before (5 tracks go across, fewer than the 8 any tie needs); solve the stretches on "
       "either side as shots of their own; the solve loses its points between frames 11 and 12",
       true},
      {100, 12,
       "[the solve loses its points between frames 11 and 12: the frames after it are not tied "
       "to those before ({n} tracks go across, but the solve made only 0 points seen on both "
       "sides, fewer than the 50 a reliable tie needs)]",
       true},
      {12, 0,
       "[the tracks break between frames 11 and 12: the frames after it are not tied to those "
       "before ({n} tracks go across, but the solve made only 0 points seen on both sides, fewer "
       "than the 8 any tie needs); solve the stretches on either side as shots of their own]",
       false},
      {20, 0,
       "[the tracks break between frames 11 and 12: the frames after it are not tied to those "
       "before ({n} tracks go across, but the solve made only 0 points seen on both sides, fewer "
       "than the 8 any tie needs)",
       false},
      {48, 0,
       "[the tracks break between frames 11 and 12: the frames after it are not tied to those "
       "before ({n} tracks go across, but the solve made only 0 points seen on both sides, fewer "
       "than the 8 any tie needs)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.short_tracks << " short tracks, " << c.late_tracks << " late ones");
    FreeMovePass pass(FreeMovePass::Stretches(3));
    pass.AddStretchTracks();
    for (unsigned t = 0; t < c.short_tracks; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[12], 0.3), 10, 14);
    for (unsigned t = 0; t < c.late_tracks; ++t)
      pass.AddTrack(pass.RandomPoint(pass.truth[24], 0.3), 20, 28);
    FeatureMapMove map;
    equip(map, 0.3);
    run_pass(map, pass.frames);
    ASSERT_TRUE(map.FinalEstimation());
    const std::string doubts = doubts_text(map);
    const unsigned long across = FeatureMap::TracksAcross(*pass.frames[11], *pass.frames[12]);
    EXPECT_GE(across + 4, c.short_tracks);
    EXPECT_LE(across, c.short_tracks);
    if (c.short_tracks > 0) EXPECT_GE(across, FeatureMap::kMinCrossingPoints);
    std::string named = c.named;
    if (const std::size_t at = named.find("{n}"); at != std::string::npos)
      named.replace(at, 3, std::to_string(across));
    EXPECT_TRUE(contains(doubts, named)) << doubts;
    EXPECT_EQ(contains(doubts,
                       "the solve loses its points between frames 11 and 12: the frames "
                       "after it are not tied to those before ("),
              c.lost)
        << doubts;
    EXPECT_EQ(contains(doubts, "points seen on both sides, fewer than the 50 a reliable tie needs"),
              c.lost)
        << doubts;
  }
}

// Tracks across a place, by hand: A runs through frames 0 to 3, B from 1 to 3, C from 0 to 2 with
// its link into frame 2 dropped by the outlier detection, D from 0 to 1. A track leads through
// frames between the two (a frame the solve left out); an untrusted link ends it.
TEST(FeatureMapMoveBreak, TracksAcrossCountTrustedTracksThroughFramesBetween) {
  std::vector<SharedPtr<FeatureImage>> f;
  for (long i = 0; i < 4; ++i) f.push_back(make_frame(nullptr, i));
  make_track({f[0], f[1], f[2], f[3]});
  make_track({f[1], f[2], f[3]});
  const auto c = make_track({f[0], f[1], f[2]});
  c[2]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_TRUE, false);
  make_track({f[0], f[1]});
  struct Case {
    int before, after;
    unsigned long tracks;
  };
  const Case cases[] = {{0, 1, 3}, {1, 2, 2}, {2, 3, 2}, {0, 2, 1}, {0, 3, 1}, {1, 3, 2}};
  for (const Case& k : cases)
    EXPECT_EQ(FeatureMap::TracksAcross(*f[k.before], *f[k.after]), k.tracks)
        << k.before << " to " << k.after;
}

}  // namespace
