#pragma once

// The free-move solve as the tracker runs it over a synthetic pass, and its doubts, for the tests
// of the solve's word.

#include <gtest/gtest.h>

#include <string>

#include "FreeMovePass.h"
#include "pipeline/FeatureMapMove.h"

// The solve's doubts as one text, each in brackets.
inline std::string doubts_text(const FeatureMap& map) {
  std::string all;
  for (const std::string& d : map.GetSolveDoubts()) all += "[" + d + "]";
  return all;
}

// The tracker's per-frame steps over the pass, in the given focal model.
inline void run_steps(FeatureMapMove& map, FreeMovePass& pass,
                      FeatureMapMove::Parameter::IntrinsicMode focal_mode) {
  equip(map, 0.3);
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_focal_mode = focal_mode;
  map.SetParameter(p);
  run_pass(map, pass.frames);
}

// The pass solved as the tracker solves it: the per-frame steps, the final estimation and a
// refinement.
inline void solve_pass(FeatureMapMove& map, FreeMovePass& pass,
                       FeatureMapMove::Parameter::IntrinsicMode focal_mode) {
  run_steps(map, pass, focal_mode);
  ASSERT_TRUE(map.FinalEstimation());
  ASSERT_TRUE(map.Refinement());
}

// A lens zooming from 10 to 13 mm over 16 frames, 1.2 m of travel, 200 points tracked through
// every frame: solved with one focal length its cameras bend to fit, and the zoom test names it.
struct ZoomPass {
  static FreeMovePass::Settings Settings() {
    FreeMovePass::Settings s;
    s.frames = 16;
    s.travel = 1.2;
    s.tilt_deg = 0.2;
    s.noise = 0.2;
    return s;
  }
  ZoomPass() : pass(Settings(), FreeMovePass::Path(Settings(), 13.0)) {
    for (unsigned t = 0; t < 200; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.4), 0, 16);
  }
  FreeMovePass pass;
};
