#pragma once

#include "core/FixedMatrix.h"
#include "core/UIDBase.h"
#include "render/KVRColor.h"
#include "render/KVRProperty.h"

class KVRElementRender;
class Serializer;

// A node of the 3-D scene tree: a transform relative to its parent, a colour, tree links and a
// property list. A parent owns its children, an object its properties. The name lives in the
// UIDManager under the object's UID. Objects are changed on the GUI thread only.
class KVRObject : public UIDBase {
 public:
  // New UID, identity transform, no links, the default colour, no properties.
  explicit KVRObject(ObjectType type);
  // Same type as `other` with a new UID, a copy of its transform, no links, colour `argb`, no
  // properties.
  KVRObject(const KVRObject& other, unsigned argb);
  KVRObject(const KVRObject&) = delete;
  KVRObject& operator=(const KVRObject&) = delete;
  // Deselects the object through its scene root when it is the selected one, destroys the
  // children, unlinks the object, destroys its properties, gives the UID back.
  ~KVRObject() override;

  // Draws the object into `r` with `m`, its transform composed down from the camera (nothing
  // here). Only reads the object: several renderers may draw one tree at once.
  virtual void Render(KVRElementRender& /*r*/, const vm::Matrix34& /*m*/) const {}
  // Writes the class's own data (nothing here).
  virtual void DumpSpecialData(Serializer&) const {}
  // Reads it back (nothing here); throws a Serializer::Error on a malformed stream.
  virtual void RestoreSpecialData(const Serializer&) {}

  // Tree. `child` becomes the first child, or with `after` (a child of this object) the child
  // behind it; it must not be linked anywhere.
  void Insert(KVRObject* child, KVRObject* after = nullptr);
  // Takes the object out of its parent's child list; its own children stay.
  void Unlink();
  KVRObject* GetParent() const { return m_parent; }
  bool HasParent() const { return m_parent != nullptr; }
  KVRObject* GetChildrenBegin() const { return m_first_child; }
  KVRObject* GetChildrenEnd() const { return nullptr; }
  KVRObject* GetNext() const { return m_next; }
  KVRObject* GetRoot();
  const KVRObject* GetRoot() const;

  // Transform from object to parent coordinates: a parent point is R x + t.
  const vm::Matrix34& GetTransPosMat() const { return m_trans_pos_mat; }
  void SetTransPosMat(const vm::Matrix34& m) { m_trans_pos_mat = m; }
  // The top three rows of `m`.
  void SetTransPosMat(const vm::Matrix4& m) { m_trans_pos_mat.CopyTopLeft(m); }
  void ClearTransform() { m_trans_pos_mat.SetScaleTrans(1, 1, 1, 0, 0, 0); }
  vm::Vector3 GetPosition() const { return m_trans_pos_mat.GetColumn(3); }
  void SetPosition(const vm::Vector3& t) { m_trans_pos_mat.SetColumn(3, t); }
  // The 3 x 3 block (rotation and scale); setting it keeps the translation.
  vm::Matrix3 GetTransform() const;
  void SetTransform(const vm::Matrix3& m) { m_trans_pos_mat.SetRotMat(m); }
  // Lengths of the block's columns.
  vm::Vector3 GetScale() const;
  // R = the block with unit columns (zero columns stay zero); 1 when any column was not zero.
  int GetRotation(vm::Matrix3& R) const;
  vm::Matrix3 GetRotation() const;
  // Block = rotation with column i times s[i]; translation kept.
  void SetScale(const vm::Vector3& s);
  // Block = R's unit columns times the current scale.
  void SetRotation(const vm::Matrix3& R);
  // TransPosMat = (top 3 x 4 of M) o TransPosMat: M acts in parent coordinates.
  void ApplyTransform(const vm::Matrix4& M);
  // Object to world; with `below_root` the root's own transform is left out.
  vm::Matrix34 GetWorldTransform(bool below_root) const;

  void SetObjectColor(unsigned argb) { m_color.SetColor(argb); }
  const KVRColor& GetObjectColor() const { return m_color; }

  // The name kept by the UIDManager, or null.
  const char* GetName() const;
  // Null erases the name.
  void SetName(const char* name);

  // Takes ownership; a property of the same type is destroyed first; the new one goes first.
  void AddProperty(KVRProperty* p);
  // Destroys the first property of the type: 0, or -1 when there is none.
  int RemoveProperty(KVRProperty::Type type);
  KVRProperty* FindProperty(KVRProperty::Type type) const;
  KVRProperty* GetPropertiesBegin() const { return m_properties.GetNext(); }

  // Selects or deselects this object, then its subtree (pre-order), through the UIDManager.
  void SetSelectionStateRecursive(bool selected);

  // Appends the object chunk of this object and its subtree.
  void DumpData(Serializer& s) const;

 private:
  vm::Matrix34 m_trans_pos_mat;
  KVRObject* m_parent = nullptr;
  KVRObject* m_first_child = nullptr;
  KVRObject* m_prev = nullptr;
  KVRObject* m_next = nullptr;
  KVRColor m_color;
  KVRProperty m_properties{KVRProperty::eListHead};  // list head, never removed
};

// Reads one object chunk with its subtree from the read position: a new, unlinked object the
// caller owns. Throws a Serializer::Error on a malformed stream (1 also for an object type without
// a restorable class or a tree deeper than 256); what was built is destroyed then.
KVRObject* KVRRestoreScene(const Serializer& s);
