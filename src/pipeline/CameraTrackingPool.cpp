#include "pipeline/CameraTrackingPool.h"

CameraTrackingPool::~CameraTrackingPool() = default;
