/*
 * Gives the defaults a command inherits: the Execute calls do nothing and return false, the state
 * is enabled and Message returns true, so a command overrides what it needs.
 */
#include "sdk/CommandData.h"

CommandData::~CommandData() = default;
bool CommandData::Execute(BaseDocument*) { return false; }
bool CommandData::ExecuteSubID(BaseDocument*, long) { return false; }
bool CommandData::ExecuteOptionID(BaseDocument*, long, long) { return false; }
long CommandData::GetState(BaseDocument*) { return CMD_ENABLED; }
bool CommandData::GetSubContainer(BaseDocument*, BaseContainer&) { return false; }
bool CommandData::RestoreLayout(void*) { return false; }
String CommandData::GetScriptName() { return String(); }
bool CommandData::Message(long, void*) { return true; }
