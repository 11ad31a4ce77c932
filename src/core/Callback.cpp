/*
 * Gives the interface's virtual destructor a single out-of-line definition with default behaviour.
 */
#include "core/Callback.h"

Callback::~Callback() = default;
