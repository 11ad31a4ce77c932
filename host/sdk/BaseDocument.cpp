/*
 * Holds a scene: an object tree under a hidden root and a flat list of materials, both freed with
 * the document. Top objects are the root's children, so linking needs no special case for them.
 * Searches by name and by serial share one depth-first walk that starts below the root, which is
 * therefore never found.
 */
#include "sdk/BaseDocument.h"

#include <algorithm>
#include <functional>
#include <new>

#include "sdk/BaseMaterial.h"
#include "sdk/BaseObject.h"
#include "sdk/HostInternal.h"
#include "sdk/SiblingList.h"

namespace {

// Depth first, parents before children; stops when visit returns true.
BaseObject* walk(BaseObject* first, const std::function<bool(BaseObject*)>& visit) {
  for (BaseObject* o = first; o; o = o->GetNext()) {
    if (visit(o)) return o;
    if (BaseObject* hit = walk(o->GetDown(), visit)) return hit;
  }
  return nullptr;
}

}  // namespace

void BaseDraw::SetSceneCamera(const BaseObject* camera, bool /*animate*/) {
  // Kept by serial, so a camera deleted later is simply not found. Serials start at 1, which
  // leaves 0 free for none.
  m_camera = camera ? camera->GetSerial() : 0;
}

BaseObject* BaseDraw::GetSceneCamera(const BaseDocument* document) const {
  return document && m_camera ? document->FindObjectBySerial(m_camera) : nullptr;
}

BaseDocument::BaseDocument() : BaseList2D(0), m_root(new BaseObject(0)) {
  // The root carries the document pointer; an object finds its document by climbing to the root.
  m_root->m_document = this;
  m_min = m_max = m_loop_min = m_loop_max = BaseTime(0.0, 30.0);
}

BaseDocument* BaseDocument::Alloc() {
  if (!host::AllowAllocation()) return nullptr;
  return new (std::nothrow) BaseDocument();
}

void BaseDocument::Free(BaseDocument*& document) {
  delete document;
  document = nullptr;
}

BaseDocument::~BaseDocument() {
  delete m_root;
  for (BaseMaterial* m : m_materials) {
    m->m_document = nullptr;
    delete m;
  }
}

bool BaseDocument::InsertObject(BaseObject* object, BaseObject* parent, BaseObject* pred,
                                bool checknames) {
  // Any link means the object is in a tree already. A first top object has no pred, but its m_up
  // is the root.
  if (!object || object->m_up || object->m_pred || object->m_next || object == m_root) return false;
  // Climbs from the insertion point to the top. Meeting the object there would make the tree a
  // cycle.
  for (BaseObject* p = pred ? pred : parent; p; p = p->m_up)
    if (p == object) return false;  // never below itself
  if (checknames) {
    const String base = object->GetName();
    String name = base;
    // The object is not linked yet, so it cannot match itself. Each try starts from base: with
    // Cube and Cube.1 present, a new Cube becomes Cube.2, not Cube.1.1.
    for (long n = 1; SearchObject(name); ++n)
      name = base + String(std::string(".").append(std::to_string(n)));
    object->SetName(name);
  }
  if (pred)
    object->LinkAfter(pred);
  else
    object->LinkUnder(parent ? parent : m_root);
  return true;
}

BaseObject* BaseDocument::GetFirstObject() const { return m_root->GetDown(); }

BaseObject* BaseDocument::SearchObject(const String& name) const {
  return walk(m_root->GetDown(), [&](BaseObject* o) { return o->GetName() == name; });
}

BaseObject* BaseDocument::FindObjectBySerial(unsigned long serial) const {
  return walk(m_root->GetDown(), [&](BaseObject* o) { return o->GetSerial() == serial; });
}

bool BaseDocument::InsertMaterial(BaseMaterial* material, BaseMaterial* pred, bool /*checknames*/) {
  if (!material || material->m_document) return false;
  host::insert_after(m_materials, material, static_cast<const BaseMaterial*>(pred));
  material->m_document = this;
  return true;
}

BaseMaterial* BaseDocument::GetFirstMaterial() const {
  return m_materials.empty() ? nullptr : m_materials.front();
}

BaseDraw* BaseDocument::GetBaseDraw(long number) { return number == 0 ? &m_draw : nullptr; }
const BaseDraw* BaseDocument::GetBaseDraw(long number) const {
  return number == 0 ? &m_draw : nullptr;
}
