/*
 * Builds the object tree from up, down, next and pred links, and keeps tags in a list per object.
 * An object owns its children and tags and deletes them with itself. LinkUnder and LinkAfter
 * expect an unlinked object, which Remove restores. Texture tags refer to materials by serial and
 * look them up in a document when asked.
 */
#include "sdk/BaseObject.h"

#include <algorithm>
#include <new>

#include "sdk/BaseDocument.h"
#include "sdk/BaseMaterial.h"
#include "sdk/HostInternal.h"
#include "sdk/SiblingList.h"

BaseObject::BaseObject(long type) : BaseList2D(type) {}

BaseObject* BaseObject::Alloc(long type) {
  if (!host::AllowAllocation()) return nullptr;
  if (type == Ocamera) return new (std::nothrow) CameraObject();
  if (type == Opolygon) return new (std::nothrow) PolygonObject();
  return new (std::nothrow) BaseObject(type);
}

void BaseObject::Free(BaseObject*& object) {
  // Unlinks first, so that neither parent nor siblings keep a pointer to the deleted object.
  if (object) object->Remove();
  delete object;
  object = nullptr;
}

BaseObject::~BaseObject() {
  // Remove moves m_down on to the next sibling, which is what ends this loop.
  while (m_down) {
    BaseObject* child = m_down;
    child->Remove();
    delete child;
  }
  for (BaseTag* t : m_tags) {
    t->m_object = nullptr;
    delete t;
  }
}

BaseObject* BaseObject::GetUp() const {
  // The document's hidden root is nobody's parent to the outside.
  return m_up && !m_up->m_document ? m_up : nullptr;
}

BaseDocument* BaseObject::GetDocument() const {
  const BaseObject* o = this;
  while (o->m_up) o = o->m_up;
  // Only a document's root has m_document set, so a tree outside any document gives null.
  return o->m_document;
}

// Closes the gap among the siblings: taking B out of A, B, C links A and C. The object keeps its
// own children, so a whole branch moves, and with its links null InsertObject takes it again.
void BaseObject::Remove() {
  if (m_pred) m_pred->m_next = m_next;
  if (m_next) m_next->m_pred = m_pred;
  if (m_up && m_up->m_down == this) m_up->m_down = m_next;
  m_up = m_next = m_pred = nullptr;
}

void BaseObject::LinkUnder(BaseObject* parent) {
  m_up = parent;
  // The old first child is read before parent->m_down changes; otherwise the other children would
  // be lost. m_pred stays null, as the object becomes the first.
  m_next = parent->m_down;
  if (m_next) m_next->m_pred = this;
  parent->m_down = this;
}

void BaseObject::LinkAfter(BaseObject* pred) {
  // The new sibling shares pred's parent. The parent's m_down needs no change, since the object is
  // never first here.
  m_up = pred->m_up;
  m_pred = pred;
  m_next = pred->m_next;
  if (m_next) m_next->m_pred = this;
  pred->m_next = this;
}

void BaseObject::SetColorProperties(const ObjectColorProperties* properties) {
  if (properties) m_color = *properties;
}

void BaseObject::GetColorProperties(ObjectColorProperties* properties) const {
  if (properties) *properties = m_color;
}

void BaseObject::InsertTag(BaseTag* tag, BaseTag* pred) {
  // A tag belongs to one object at a time, as that object deletes it.
  if (!tag || tag->m_object) return;
  host::insert_after(m_tags, tag, pred);
  tag->m_object = this;
}

CameraObject* CameraObject::Alloc() { return static_cast<CameraObject*>(BaseObject::Alloc(Ocamera)); }

PolygonObject* PolygonObject::Alloc(long point_count, long polygon_count) {
  if (point_count < 0 || polygon_count < 0) return nullptr;
  // The cast holds because BaseObject::Alloc makes a PolygonObject for Opolygon.
  auto* mesh = static_cast<PolygonObject*>(BaseObject::Alloc(Opolygon));
  if (!mesh) return nullptr;
  mesh->ResizePoints(point_count);
  mesh->ResizePolygons(polygon_count);
  return mesh;
}

BaseTag* BaseTag::Alloc(long type) {
  if (!host::AllowAllocation()) return nullptr;
  if (type == Ttexture) return new (std::nothrow) TextureTag();
  return new (std::nothrow) BaseTag(type);
}

void BaseTag::Free(BaseTag*& tag) {
  // Taken out of the list first, or the object's destructor would delete the tag again.
  if (tag && tag->m_object) host::erase_from(tag->m_object->m_tags, tag);
  delete tag;
  tag = nullptr;
}

BaseTag* BaseTag::GetNext() const {
  return m_object ? host::next_in(m_object->GetTags(), static_cast<const BaseTag*>(this)) : nullptr;
}

TextureTag* TextureTag::Alloc() { return static_cast<TextureTag*>(BaseTag::Alloc(Ttexture)); }

void TextureTag::SetMaterial(const BaseMaterial* material) {
  m_material = material ? material->GetSerial() : 0;
}

BaseMaterial* TextureTag::GetMaterial(const BaseDocument* document) const {
  if (!document || !m_material) return nullptr;
  // A material that was freed or is in another document matches no serial here and gives null.
  for (BaseMaterial* m : document->GetMaterials())
    if (m->GetSerial() == m_material) return m;
  return nullptr;
}
