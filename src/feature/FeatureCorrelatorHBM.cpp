#include "feature/FeatureCorrelatorHBM.h"

FeatureCorrelatorHBM::FeatureCorrelatorHBM() = default;

FeatureCorrelatorHBM::~FeatureCorrelatorHBM() = default;
