#pragma once

// The stand-in SDK is one shared library that the host program and every plug-in module use
// together, so there is one copy of host state. Only what carries this mark leaves the library.
#define HOST_API __attribute__((visibility("default")))
