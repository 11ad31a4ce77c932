#pragma once

#include <atomic>
#include <cstdint>

// Base of every object the user can pick, select, name or hide: registers itself with the global
// UIDManager for a 32-bit identifier (never 0) and carries an object type and flags.
class UIDBase {
 public:
  // Data objects and the objects of the 3-D scene; 12 to 23 are user 3-D objects.
  enum ObjectType : uint16_t {
    eNoType = 0,
    eFeaturePoint2D = 1,
    eFeaturePoint3D = 2,
    eSceneRoot = 3,
    eHandle = 4,
    eGrid = 5,
    eCamera = 6,
    eCameraPath = 7,
    ePointCloud = 8,
    eCross3D = 10,
    eOrbitCentre = 11,
    eRectangle = 12,
    eGroup = 13,
    eCuboid = 14,
    eCone = 15,
    eCylinder = 16,
    eSphere = 17,
    eTorus = 18,
    eMeshRoot = 19,
    eTriangleMesh = 20,
    ePolygonMesh = 21,
    eEditableMesh = 22,
    eVertex = 24,
    eVertexObject = 25,
    eSolution = 39,
  };
  enum ObjectFlags : uint16_t {
    eNoFlags = 0,
    eSelected = 1,
    eUnselectable = 2,
    eHidden = 4,
    eListed = 8,  // only while UIDManager::GetSelectionList runs
  };

  // Registers the object: a new identifier, no name.
  explicit UIDBase(ObjectType type, ObjectFlags flags = eNoFlags);
  // A new identifier with a copy of the source's name; type and flags are copied.
  UIDBase(const UIDBase& other);
  // Copies the flags only; identifier and type stay.
  UIDBase& operator=(const UIDBase& other);
  // Releases the identifier (with its name and selection entry).
  virtual ~UIDBase();

  unsigned int GetUID() const { return m_uid; }
  ObjectType GetObjectType() const { return m_object_type; }
  bool IsUser3DObject() const { return m_object_type >= eRectangle && m_object_type <= 23; }
  bool IsGroup() const { return m_object_type == eGroup; }

  // True when any bit of `mask` is set.
  bool GetFlag(unsigned int mask) const {
    return (m_flags.load(std::memory_order_relaxed) & mask) != 0;
  }
  // Sets or clears the bits of `mask`.
  void SetFlag(unsigned int mask, bool on) const {
    if (on)
      m_flags.fetch_or(static_cast<uint16_t>(mask), std::memory_order_relaxed);
    else
      m_flags.fetch_and(static_cast<uint16_t>(~mask), std::memory_order_relaxed);
  }

  // These change the object only; the manager's selection set is changed through the manager.
  bool GetSelectionState() const { return GetFlag(eSelected); }
  void SetSelectionState(bool selected) const { SetFlag(eSelected, selected); }
  bool GetHiddenState() const { return GetFlag(eHidden); }
  void SetHiddenState(bool hidden) const { SetFlag(eHidden, hidden); }
  void SetUnselectable() const { SetFlag(eUnselectable, true); }

 private:
  unsigned int m_uid;
  ObjectType m_object_type;
  // Atomic: the manager changes flags under its lock while the GUI thread changes them without it.
  mutable std::atomic<uint16_t> m_flags;
};
