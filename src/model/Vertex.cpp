/*
 * Defines the destructor of a keyed drawing vertex out of line.
 */
#include "model/Vertex.h"

Vertex::~Vertex() = default;
