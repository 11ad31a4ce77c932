#pragma once

class KVRColor;
class KVRObject;

// The two colours a shape draws with: its faces' fill and its edge lines' wire colour, each a
// 32-bit ARGB word where 0 means "not drawn".
class LocalColor {
 public:
  // Selected: see-through faces (the colour's transparent form) and opaque edges. Otherwise solid
  // faces in the colour and no edges.
  LocalColor(const KVRObject& object, const KVRColor& colour);
  LocalColor(unsigned fill, unsigned wire) : m_fill(fill), m_wire(wire) {}

  // Highlighted: fill with alpha 0x7F and edges in `colour`; otherwise fill `colour`, no edges.
  void SetColor(unsigned colour, bool highlighted);

  unsigned GetSFCol() const { return m_fill; }
  unsigned GetWFCol() const { return m_wire; }

 private:
  unsigned m_fill;
  unsigned m_wire;
};
