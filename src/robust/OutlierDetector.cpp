/*
 * Defines the virtual destructor through which derived detectors are destroyed.
 */
#include "robust/OutlierDetector.h"

OutlierDetector::~OutlierDetector() = default;
