/*
 * Keeps the scene tree linked, splits and composes transforms, and writes an object with its
 * subtree to a serializer. Siblings form a doubly linked list that starts at the parent's
 * m_first_child, so insertion, unlinking and destruction must leave the parent, child and sibling
 * links in step. The rotation and scale calls share one matrix: they take its 3 x 3 block apart
 * into unit columns and column lengths and write the product back, which leaves the translation
 * alone. Names and selection are held in g_uid_data_base under the object's UID, not in the node.
 */
#include "render/KVRObject.h"

#include <cmath>

#include "core/UIDManager.h"
#include "render/KVRObject_Scene.h"
#include "render/Serializer.h"

KVRObject::KVRObject(ObjectType type) : UIDBase(type) { ClearTransform(); }

KVRObject::KVRObject(const KVRObject& other, unsigned argb)
    : UIDBase(other.GetObjectType()), m_trans_pos_mat(other.m_trans_pos_mat), m_color(argb) {}

KVRObject::~KVRObject() {
  // The selected object going leaves its scene with nothing selected and no handle. A root being
  // destroyed is no scene any more here: its own destructor has deselected already.
  if (auto* scene = dynamic_cast<KVRObject_Scene*>(GetRoot());
      scene != nullptr && scene->GetSelected() == GetUID())
    scene->SetSelected(0);
  // Each child unlinks itself, so the next one becomes first.
  while (m_first_child != nullptr) delete m_first_child;
  Unlink();
  while (m_properties.GetNext() != nullptr) delete m_properties.GetNext();
}

void KVRObject::Insert(KVRObject* child, KVRObject* after) {
  child->m_parent = this;
  // With `after` null or a child of some other parent, the insertion falls through to the front of
  // the list.
  if (after != nullptr && after->m_parent == this) {
    child->m_prev = after;
    child->m_next = after->m_next;
    // The old successor has to be relinked before after->m_next is overwritten below.
    if (after->m_next != nullptr) after->m_next->m_prev = child;
    after->m_next = child;
    return;
  }
  child->m_prev = nullptr;
  child->m_next = m_first_child;
  if (m_first_child != nullptr) m_first_child->m_prev = child;
  m_first_child = child;
}

void KVRObject::Unlink() {
  if (m_prev != nullptr) m_prev->m_next = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  if (m_parent != nullptr && m_parent->m_first_child == this) m_parent->m_first_child = m_next;
  // m_first_child stays, so the subtree moves along, and GetRoot now returns this object itself.
  m_parent = m_prev = m_next = nullptr;
}

KVRObject* KVRObject::GetRoot() {
  KVRObject* o = this;
  while (o->m_parent != nullptr) o = o->m_parent;
  return o;
}

const KVRObject* KVRObject::GetRoot() const { return const_cast<KVRObject*>(this)->GetRoot(); }

vm::Matrix3 KVRObject::GetTransform() const {
  vm::Matrix3 m;
  m.ExtractRot(m_trans_pos_mat);
  return m;
}

vm::Vector3 KVRObject::GetScale() const {
  vm::Vector3 s;
  for (unsigned j = 0; j < 3; ++j) {
    const double x = m_trans_pos_mat(0, j), y = m_trans_pos_mat(1, j), z = m_trans_pos_mat(2, j);
    s[j] = std::sqrt(x * x + y * y + z * z);
  }
  return s;
}

int KVRObject::GetRotation(vm::Matrix3& R) const {
  R = GetTransform();
  const vm::Vector3 s = GetScale();
  int any = 0;
  for (unsigned j = 0; j < 3; ++j) {
    // A zero column has no direction and is skipped, which avoids dividing by zero; a column (0,
    // 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    if (s[j] > 0.0) {
      any = 1;
      for (unsigned i = 0; i < 3; ++i) R(i, j) /= s[j];
    }
  }
  return any;
}

vm::Matrix3 KVRObject::GetRotation() const {
  vm::Matrix3 R;
  GetRotation(R);
  return R;
}

// Factors replace the old scale instead of multiplying it. A column scaled to zero loses its
// direction, so a later call cannot bring it back.
void KVRObject::SetScale(const vm::Vector3& s) {
  vm::Matrix3 R = GetRotation();
  for (unsigned j = 0; j < 3; ++j)
    for (unsigned i = 0; i < 3; ++i) R(i, j) *= s[j];
  SetTransform(R);
}

void KVRObject::SetRotation(const vm::Matrix3& R) {
  // Must be read before SetTransform overwrites the block. SetScale then normalises R's columns,
  // so R need not have unit columns.
  const vm::Vector3 s = GetScale();
  SetTransform(R);
  SetScale(s);
}

void KVRObject::ApplyTransform(const vm::Matrix4& M) {
  vm::Matrix34 T;
  T.CopyTopLeft(M);
  m_trans_pos_mat.MulEx(T, m_trans_pos_mat);
}

vm::Matrix34 KVRObject::GetWorldTransform(bool below_root) const {
  vm::Matrix34 W = m_trans_pos_mat;
  for (const KVRObject* a = m_parent; a != nullptr; a = a->m_parent) {
    // The root is the ancestor without a parent; a direct child of the root thus returns its own
    // matrix unchanged.
    if (below_root && a->m_parent == nullptr) break;
    W.MulEx(a->m_trans_pos_mat, W);
  }
  return W;
}

const char* KVRObject::GetName() const { return g_uid_data_base.GetName(GetUID()); }

void KVRObject::SetName(const char* name) { g_uid_data_base.SetName(GetUID(), name); }

void KVRObject::AddProperty(KVRProperty* p) {
  // `p` must not be in this list yet, or it would itself be destroyed here before being inserted.
  RemoveProperty(p->GetType());
  m_properties.InsertBehind(p);
}

int KVRObject::RemoveProperty(KVRProperty::Type type) {
  KVRProperty* p = FindProperty(type);
  if (p == nullptr) return -1;
  delete p;
  return 0;
}

KVRProperty* KVRObject::FindProperty(KVRProperty::Type type) const {
  for (KVRProperty* p = m_properties.GetNext(); p != nullptr; p = p->GetNext())
    if (p->GetType() == type) return p;
  return nullptr;
}

void KVRObject::SetSelectionStateRecursive(bool selected) {
  g_uid_data_base.SetSelectionState(GetUID(), selected);
  for (KVRObject* c = m_first_child; c != nullptr; c = c->m_next)
    c->SetSelectionStateRecursive(selected);
}

void KVRObject::DumpData(Serializer& s) const {
  unsigned num_properties = 0, num_children = 0;
  for (KVRProperty* p = m_properties.GetNext(); p != nullptr; p = p->GetNext()) ++num_properties;
  for (KVRObject* c = m_first_child; c != nullptr; c = c->m_next) ++num_children;
  const char* name = GetName();

  // The four 32-bit words that follow make up these 16 bytes; matrix, name, properties and
  // children come after them.
  s.PutChunkHdr(Serializer::eObject, 16);
  s.PutU32(GetObjectType());
  s.PutU32(name != nullptr ? 1 : 0);
  s.PutU32(num_properties);
  s.PutU32(num_children);
  s.PutMatrix(m_trans_pos_mat);
  if (name != nullptr) s.PutString(name);
  DumpSpecialData(s);
  for (KVRProperty* p = m_properties.GetNext(); p != nullptr; p = p->GetNext()) {
    s.PutU32(p->GetType());
    p->DumpData(s);
  }
  for (KVRObject* c = m_first_child; c != nullptr; c = c->m_next) c->DumpData(s);
}
