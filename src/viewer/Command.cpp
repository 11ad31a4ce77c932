/*
 * Out-of-line destructor of the undo command base and its default size.
 */
#include "viewer/Command.h"

namespace uic {

Command::~Command() = default;

unsigned long Command::GetCommandSize() const { return 8; }

}  // namespace uic
