/*
 * Solves a synthetic pass with 0.5 px noise under three bundle update modes and prints the camera
 * errors after the final estimation and after the refinement, with timings, to stderr; it asserts
 * nothing, so the numbers are read by eye.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
namespace {
TEST(Probe, Noise) {
  for (int mode : {5, 0, 3}) {
    FreeMovePass::Settings s;
    s.noise = 0.5;
    FreeMovePass pass(s);
    FeatureMapMove map;
    equip(map, 0.5);
    FeatureMapMove::Parameter p;
    p.m_bundle_update = mode;
    map.SetParameter(p);
    auto t0 = std::chrono::steady_clock::now();
    run_pass(map, pass.frames);
    auto t1 = std::chrono::steady_clock::now();
    bool fe = map.FinalEstimation();
    PassErrors e(map.GetIncrementalFImageList(), pass.truth);
    auto t2 = std::chrono::steady_clock::now();
    bool rf = map.Refinement();
    auto t3 = std::chrono::steady_clock::now();
    PassErrors r(map.GetIncrementalFImageList(), pass.truth);
    unsigned long M = 0; unsigned P = 0;
    for (auto& X : map.GetFPoint3DList()) P += !X->GetBitMaskValue(2);
    for (auto& f : map.GetIncrementalFImageList()) for (auto& q : f->GetFPointList()) M += 2*q->HasEstimatedFeaturePoint3D();
    double N = map.GetIncrementalFImageList().size();
    // M already counts two coordinates per observed point, so the two factors of 2 cancel, leaving
    // 0.5 * sqrt(1 - (6N + 3P) / M): six unknowns per frame and three per point absorb part of the
    // noise. N = 10, P = 100, M = 1440 gives about 0.433.
    double expect = 0.5*std::sqrt(1 - (6*N + 3*P)/(2.0*M)*2);
    fprintf(stderr, "MODE %d state %d fe %d rf %d | final centre %.5f rot %.4f focal %.5f | refined rmse %.4f centre %.5f rot %.4f focal %.5f | expect %.4f (N %g P %u M %lu) times %.1f %.1f %.1f\n",
      mode, map.GetStateMachine().m_state, fe, rf, e.centre_rms/2, e.rotation_max_deg, e.focal_max_rel,
      map.GetFinalRMSE(), r.centre_rms/2, r.rotation_max_deg, r.focal_max_rel, expect, N, P, M,
      std::chrono::duration<double>(t1-t0).count(), std::chrono::duration<double>(t2-t1).count(), std::chrono::duration<double>(t3-t2).count());
  }
}
}
