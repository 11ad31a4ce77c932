/*
 * Defines the sink's virtual destructor out of line, beside no other code.
 */
#include "core/LoggingOutputFunction.h"

LoggingOutputFunction::~LoggingOutputFunction() = default;
