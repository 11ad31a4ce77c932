/*
 * Derives a shape's fill and wire colours from its selection or highlight state.
 */
#include "render/LocalColor.h"

#include "render/KVRColor.h"
#include "render/KVRObject.h"

LocalColor::LocalColor(const KVRObject& object, const KVRColor& colour) {
  if (object.GetSelectionState()) {
    m_fill = colour.GetColorTransparent();
    m_wire = colour.GetColorOpaque();
  } else {
    m_fill = colour.GetColor();
    m_wire = 0;
  }
}

void LocalColor::SetColor(unsigned colour, bool highlighted) {
  // Only bit 31 is cleared: 0xFF102030 fills as 0x7F102030.
  m_fill = highlighted ? colour & 0x7FFFFFFFu : colour;
  m_wire = highlighted ? colour : 0;
}
