#pragma once

// Which local axes play the roles a, b and c of a shape: axis a is local axis (index mod 3), b the
// next and c the one after (x = 0, y = 1, z = 2). Indices 3 to 5 are the flipped variants of 0 to
// 2; each shape states what flipping does.
class KVROrientation {
 public:
  // Named after axis c, the plane normal of a rectangle or the axis of a cone.
  enum Orientation : unsigned {
    eAxisZ = 0,
    eAxisX = 1,
    eAxisY = 2,
    eAxisZFlipped = 3,
    eAxisXFlipped = 4,
    eAxisYFlipped = 5,
  };

  explicit KVROrientation(Orientation index = eAxisZ) : m_index(index) {}

  // Stores i mod 6.
  void SetOriIndex(unsigned i) { m_index = static_cast<Orientation>(i % 6); }
  unsigned GetOriIndex() const { return m_index; }
  Orientation GetOrientation() const { return m_index; }

 private:
  Orientation m_index;
};
