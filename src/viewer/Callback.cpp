/*
 * Does nothing but define the interface's virtual destructor outside the header.
 */
#include "viewer/Callback.h"

Callback::~Callback() = default;
