/*
 * Checks the set of algorithm objects a tracking manager works with: which are selected at the
 * start, their default parameters, how one pool's parameters reach another, and a run with a
 * different correlator. A selection such as m_correlator shares the instance held in a named
 * member, so the tests compare addresses. CopyParameter carries settings between separate
 * instances and leaves the selections pointing into the pool's own. Its result also depends on the
 * global task server, which is set up before the call.
 */
#include "pipeline/CameraTrackingPool.h"

#include <gtest/gtest.h>

#include "core/TaskServer.h"
#include "feature/ColourBlobScene.h"
#include "model/TrackingFixture.h"
#include "pipeline/TrackingConfiguration.h"

namespace {

TEST(CameraTrackingPool, FreshSelections) {
  const CameraTrackingPool pool;
  EXPECT_EQ(pool.m_detector.GetPtr(), pool.m_harris.GetPtr());
  EXPECT_EQ(pool.m_correlator.GetPtr(), pool.m_correlator_optical_flow.GetPtr());
  EXPECT_EQ(pool.m_sample_calculator.GetPtr(), pool.m_sample_calculator_ptrz.GetPtr());
  ASSERT_FALSE(pool.m_fmap_move.IsNull());
  EXPECT_EQ(pool.GetFMap().GetPtr(), pool.m_fmap_move.GetPtr());
  EXPECT_TRUE(pool.m_guided_matching.IsNull());
  EXPECT_TRUE(pool.m_outlier_detector.IsNull());
  EXPECT_TRUE(pool.m_camera_estimator.IsNull());
  EXPECT_TRUE(pool.m_job_server.IsNull());
  EXPECT_FALSE(pool.m_fmap_sphere.IsNull());
  EXPECT_FALSE(pool.m_correlator_hbm.IsNull());
  ASSERT_FALSE(pool.m_correlator_read_ft2d_file.IsNull());
  EXPECT_TRUE(pool.m_correlator_read_ft2d_file->GetFileName().empty());
  // One reference means that the member is the only holder; a selection pointing at the same
  // object would make it two.
  EXPECT_EQ(ref_count(pool.m_correlator_read_ft2d_file.GetPtr()), 1);  // never a selection
  ASSERT_FALSE(pool.m_correlator_sift.IsNull());
  EXPECT_EQ(pool.m_correlator_sift->GetParameter().m_distance_ratio, 0.6);
  EXPECT_FALSE(pool.m_rand_sampling.IsNull());
  EXPECT_EQ(pool.m_num_threads, 1);
  // A selection is the instance itself: a change through one is seen through the other.
  FeatureCorrelatorOpticalFlow::Settings settings;
  settings.m_num_features = 1234;
  // The cast is valid only while the default correlator is the optical flow one, which the address
  // check above relies on too. The pool is const, but the objects it points to can still be
  // changed.
  static_cast<FeatureCorrelatorOpticalFlow&>(*pool.m_correlator).SetSettings(settings);
  EXPECT_EQ(pool.m_correlator_optical_flow->GetSettings().m_num_features, 1234u);
}

TEST(CameraTrackingPool, DetectorDefaults) {
  const CameraTrackingPool pool;
  const Harris::Parameter& h = pool.m_harris->GetParameter();
  EXPECT_EQ(h.corner_count_max, 900u);
  // The literals are floats on purpose of exact comparison: 0.7f and 0.7 are different values, so
  // a double literal would not match.
  EXPECT_EQ(h.gauss_sigma, 0.7f);
  EXPECT_EQ(h.relative_minimum, 1e-5f);
  EXPECT_EQ(h.scale_factor, 0.04f);
  EXPECT_EQ(h.local_max_window_size, 9u);
  EXPECT_FALSE(h.adaptive);
  EXPECT_EQ(h.adaptive_window_size, 32u);
  EXPECT_EQ(h.density_thresh, 0.5f);
  EXPECT_EQ(h.corner_count_low, 800u);
  EXPECT_FALSE(h.derivation_gauss);
  EXPECT_EQ(h.derivation_gauss_sigma, 1.0f);
  EXPECT_EQ(h.border, 0u);
  EXPECT_FALSE(h.calculate_covariance);
  const Foerstner::Parameter& f = pool.m_foerstner->GetParameter();
  EXPECT_EQ(f.gauss_sigma, 1.0f);
  EXPECT_EQ(f.factor_integr_sigma, 2.0f);
  EXPECT_EQ(f.filter_type, 0u);
  EXPECT_EQ(f.min_roundness, 0.5f);
  EXPECT_EQ(f.max_sigma_fpoint, 0.5f);
  EXPECT_EQ(f.local_max_win_size, 7u);
  EXPECT_EQ(f.sigma_img_noise, 2.0f);
  EXPECT_FALSE(f.harris_interest);
  EXPECT_FALSE(f.verbose);
}

// Every record is copied; a job server appears only with two threads or more.
TEST(CameraTrackingPool, CopyParameterTakesTheRecordsAndPreparesTheJobServer) {
  CameraTrackingPool source;
  // This is a copy, so the change takes effect only once Set hands it back. The syn and sift
  // correlators and the sampler are changed in place through GetParameter instead.
  Harris::Parameter h = source.m_harris->GetParameter();
  h.corner_count_max = 77;
  source.m_harris->Set(h);
  Foerstner::Parameter f = source.m_foerstner->GetParameter();
  f.local_max_win_size = 11;
  source.m_foerstner->Set(f);
  FeatureCorrelatorOpticalFlow::Settings s;
  s.m_num_features = 321;
  source.m_correlator_optical_flow->SetSettings(s);
  source.m_correlator_hbm->SetSettings(s);
  source.m_correlator_syn->GetParameter().m_nf = 17;
  source.m_correlator_read_ft2d_file->SetFileName("tracks.txt");
  source.m_correlator_sift->GetParameter().m_distance_ratio = 0.75;
  // Flipped, not set to a fixed value, so it differs from the default whichever that is.
  source.m_rand_sampling->GetParameter().reset_seed =
      !source.m_rand_sampling->GetParameter().reset_seed;
  FeatureMapSphere::Parameter sphere = source.m_fmap_sphere->GetParameter();
  sphere.m_link_update_3d = FeatureMapSphere::Parameter::eAll;
  source.m_fmap_sphere->SetParameter(sphere);
  FeatureMapMove::Parameter move = source.m_fmap_move->GetParameter();
  move.m_bundle_update = FeatureMapMove::Parameter::eAdaptivLimit;
  move.m_focal_mode = FeatureMapMove::Parameter::eVariable;
  source.m_fmap_move->SetParameter(move);

  for (const long threads : {1L, 4L}) {
    // The checks below go by n, the count the server reports, not by the number asked for, so they
    // also hold if it grants fewer than 4.
    const long n = js::SetupGlobalTaskServer(threads);
    CameraTrackingPool pool;
    pool.CopyParameter(source);
    EXPECT_EQ(pool.m_harris->GetParameter().corner_count_max, 77u);
    EXPECT_EQ(pool.m_foerstner->GetParameter().local_max_win_size, 11u);
    EXPECT_EQ(pool.m_correlator_optical_flow->GetSettings().m_num_features, 321u);
    EXPECT_EQ(pool.m_correlator_hbm->GetSettings().m_num_features, 321u);
    EXPECT_EQ(pool.m_correlator_syn->GetParameter().m_nf, 17u);
    EXPECT_TRUE(pool.m_correlator_read_ft2d_file->GetFileName().empty());  // not a parameter
    EXPECT_EQ(pool.m_correlator_sift->GetParameter().m_distance_ratio, 0.75);
    EXPECT_EQ(pool.m_rand_sampling->GetParameter().reset_seed,
              source.m_rand_sampling->GetParameter().reset_seed);
    EXPECT_EQ(pool.m_fmap_sphere->GetParameter().m_link_update_3d,
              FeatureMapSphere::Parameter::eAll);
    EXPECT_EQ(pool.m_fmap_move->GetParameter().m_bundle_update,
              FeatureMapMove::Parameter::eAdaptivLimit);
    // Through SetParameter: the point updater follows the focal mode.
    EXPECT_EQ(pool.m_fmap_move->GetUpdateFPoint3D().GetParameter().m_focal_mode,
              FeatureMapMove::Parameter::eVariable);
    EXPECT_EQ(pool.m_num_threads, n);
    // The selection must point to this pool's own correlator, not to the one in source.
    EXPECT_EQ(pool.m_correlator.GetPtr(), pool.m_correlator_optical_flow.GetPtr());
    if (n < 2) {
      EXPECT_TRUE(pool.m_job_server.IsNull()) << threads;
      EXPECT_TRUE(pool.m_correlator_optical_flow->GetJobServer().IsNull()) << threads;
    } else {
      ASSERT_FALSE(pool.m_job_server.IsNull()) << threads;
      EXPECT_EQ(pool.m_correlator_optical_flow->GetJobServer().GetPtr(),
                pool.m_job_server.GetPtr());
      // The job server goes to the optical flow correlator; the block matcher gets none, even with
      // several threads.
      EXPECT_TRUE(pool.m_correlator_hbm->GetJobServer().IsNull());
    }
  }
  // The task server is global, so without this the tests that run later in the process would
  // inherit the four-thread setup.
  js::CleanupGlobalTaskServer();
  js::SetupGlobalTaskServer(0);
}

// Made the current correlator, the block matcher runs the 2-D pass of a tracking manager over
// colour frames of its cache and leaves tracks linked both ways.
TEST(CameraTrackingPool, BlockMatchingCorrelatorRunsATwoDimensionalPass) {
  const ColourBlobScene scene(320, 240);
  std::vector<ColourImage> images;
  // Each frame moves the scene on by the same step: (0, 0), (1.7, 0.6), (3.4, 1.2) and (5.1, 1.8).
  for (int k = 0; k < 4; ++k) images.push_back(scene.Render(1.7 * k, 0.6 * k));
  ColourFrameFixture f(images, true);
  CameraTrackingManager& manager = f.manager;
  CameraTrackingPool& pool = manager.GetCameraTrackingPoolRef();
  pool.m_correlator_hbm->Reset();
  // Passes the pool's own block matcher, so that the map's current correlator can be compared with
  // it by address after the run.
  configure_tracking(manager, pool.m_correlator_hbm, false);
  manager.InitCameras(nullptr);
  manager.SetInitFocalLength35mmEquivalent(35.0);
  LogCapture log;
  // Runs in rising order, because the links of frame k lead back to points of frame k - 1, which
  // must be there first.
  for (long k = 0; k < 4; ++k) EXPECT_TRUE(manager.Compute(k, BitMask(3))) << k;
  // With position 0, rfind can match only at the very start, so this rejects lines that begin with
  // the word and ignores it elsewhere in a line.
  for (const std::string& line : log.lines) EXPECT_NE(line.rfind("Warning:", 0), 0u) << line;
  EXPECT_EQ(manager.GetFeatureMap()->GetCurrentCorrelator().GetPtr(),
            pool.m_correlator_hbm.GetPtr());
  // Starts at 1 because frame 0 has no frame before it to link to.
  for (int k = 1; k < 4; ++k) {
    size_t linked = 0;
    for (const auto& p : f.frames[k]->GetFPointList()) {
      const auto& c = p->GetPreviousCorrespondence();
      if (c.IsNull()) continue;
      ++linked;
      EXPECT_EQ(c->GetSecondFPoint().GetPtr(), p.GetPtr());
      EXPECT_EQ(c->GetFirstFPoint()->GetFeatureImage(), f.frames[k - 1].GetPtr());
      EXPECT_EQ(c->GetFirstFPoint()->GetNextCorrespondence().GetPtr(), c.GetPtr());
    }
    // Points without a link are skipped above, so this count keeps the loop from passing with
    // nothing checked.
    EXPECT_GT(linked, 100u) << k;
  }
}

}  // namespace
