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

// The pass solved as the tracker solves it: the per-frame steps, the final estimation and a
// refinement.
inline void solve_pass(FeatureMapMove& map, FreeMovePass& pass,
                       FeatureMapMove::Parameter::IntrinsicMode focal_mode) {
  equip(map, 0.3);
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_focal_mode = focal_mode;
  map.SetParameter(p);
  run_pass(map, pass.frames);
  ASSERT_TRUE(map.FinalEstimation());
  ASSERT_TRUE(map.Refinement());
}
