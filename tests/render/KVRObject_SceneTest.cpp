/*
 * Checks how a scene root keeps one selected object and the handle that goes with it. SetSelected
 * takes a UID, moves the selection state from the old subtree to the new one, places the handle
 * among the root's children and returns whether the selection changed. Further tests destroy the
 * selected object, its ancestor or the root, then look up saved UIDs in g_uid_data_base to confirm
 * that the handle and its parts went too.
 */
#include "render/KVRObject_Scene.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/KVRObject_Handle.h"
#include "render/KVRObject_MeshRoot.h"

namespace {

vm::Matrix34 translation(double x, double y, double z) {
  vm::Matrix34 m;
  m.SetScaleTrans(1, 1, 1, x, y, z);
  return m;
}

bool same(const vm::Matrix34& a, const vm::Matrix34& b) {
  // Composed transforms may differ by rounding, hence the tolerance instead of exact equality.
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      if (std::fabs(a(i, j) - b(i, j)) > 1e-12) return false;
  return true;
}

int handles_among_children(const KVRObject& root) {
  int n = 0;
  for (const KVRObject* c = root.GetChildrenBegin(); c != nullptr; c = c->GetNext())
    n += c->GetObjectType() == UIDBase::eHandle;
  return n;
}

// A root moved away from the world origin, with objects A (child a1) and B below it.
struct Tree {
  // Inserted objects belong to the tree below the root, so Tree deletes none of them and a test
  // may delete one itself.
  KVRObject_Scene root;
  KVRObject_MeshRoot* a = new KVRObject_MeshRoot;
  KVRObject_MeshRoot* a1 = new KVRObject_MeshRoot;
  KVRObject_MeshRoot* b = new KVRObject_MeshRoot;
  Tree() {
    root.SetTransPosMat(translation(100, 200, 300));
    a->SetTransPosMat(translation(1, 0, 0));
    a1->SetTransPosMat(translation(0, 2, 0));
    // A quarter turn about z with scale 2 besides the offset, so a handle given only the position
    // of b would not match.
    b->SetTransPosMat(vm::Matrix34(0, -2, 0, 5, 2, 0, 0, 6, 0, 0, 2, 7));
    a->Insert(a1);
    root.Insert(a);
    root.Insert(b);
  }
};

TEST(KVRObject_Scene, SelectingMovesTheSelectionAndTheOneHandle) {
  Tree t;
  EXPECT_FALSE(t.root.SetSelected(0)) << "nothing selected yet";
  EXPECT_TRUE(t.root.SetSelected(t.a->GetUID()));
  EXPECT_EQ(t.root.GetSelected(), t.a->GetUID());
  EXPECT_TRUE(g_uid_data_base.GetSelectionState(t.a->GetUID()));
  EXPECT_TRUE(g_uid_data_base.GetSelectionState(t.a1->GetUID())) << "with its descendants";
  KVRObject_Handle* handle = t.root.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->GetParent(), &t.root);
  EXPECT_EQ(handle->GetPresence(), 0x1E38Eu);
  // The handle is a child of the root and gets (100, 200, 300) through it; including that here
  // would apply it twice.
  EXPECT_TRUE(same(handle->GetTransPosMat(), translation(1, 0, 0))) << "without the root's own";

  // Selecting a descendant: transform composed below the root.
  EXPECT_TRUE(t.root.SetSelected(t.a1->GetUID()));
  EXPECT_TRUE(same(handle->GetTransPosMat(), translation(1, 2, 0)));

  EXPECT_TRUE(t.root.SetSelected(t.b->GetUID()));
  EXPECT_FALSE(t.a->GetSelectionState());
  EXPECT_FALSE(t.a1->GetSelectionState());
  EXPECT_TRUE(t.b->GetSelectionState());
  EXPECT_EQ(t.root.GetHandle(), handle) << "the one handle moves";
  EXPECT_EQ(handles_among_children(t.root), 1);
  EXPECT_TRUE(same(handle->GetTransPosMat(), t.b->GetTransPosMat()));

  // The handle or one of its parts cannot be selected.
  EXPECT_FALSE(t.root.SetSelected(handle->GetUID()));
  EXPECT_FALSE(t.root.SetSelected(handle->GetPartUID(14)));
  // A refused UID leaves the selection as it was, unlike the unknown one below, which clears it.
  EXPECT_EQ(t.root.GetSelected(), t.b->GetUID());
  EXPECT_TRUE(t.b->GetSelectionState());

  // Re-selecting after a move: no change, the handle follows.
  t.b->SetPosition(vm::Vector3(-4, -5, -6));
  EXPECT_FALSE(t.root.SetSelected(t.b->GetUID()));
  EXPECT_TRUE(same(handle->GetTransPosMat(), t.b->GetTransPosMat()));
  EXPECT_TRUE(t.b->GetSelectionState());

  // An unknown UID deselects.
  auto* gone = new KVRObject_MeshRoot;
  // Read while the object lives; after the delete this UID belongs to no registered object.
  const unsigned stale = gone->GetUID();
  delete gone;
  EXPECT_TRUE(t.root.SetSelected(stale));
  EXPECT_EQ(t.root.GetSelected(), 0u);
  EXPECT_EQ(t.root.GetHandle(), nullptr);
  EXPECT_EQ(handles_among_children(t.root), 0);
  EXPECT_FALSE(t.b->GetSelectionState());
}

TEST(KVRObject_Scene, DestroyingTheSelectedObjectOrAnAncestorDeselects) {
  {
    Tree t;
    ASSERT_TRUE(t.root.SetSelected(t.b->GetUID()));
    // Saved first, because the handle is gone after the delete.
    const unsigned part = t.root.GetHandle()->GetPartUID(1);
    delete t.b;
    EXPECT_EQ(t.root.GetSelected(), 0u);
    EXPECT_EQ(t.root.GetHandle(), nullptr);
    EXPECT_EQ(handles_among_children(t.root), 0);
    EXPECT_EQ(g_uid_data_base.GetPointer(part), nullptr) << "the handle's parts are freed";
  }
  {
    Tree t;
    ASSERT_TRUE(t.root.SetSelected(t.a1->GetUID()));
    delete t.a;  // a1 goes with it, still linked into the scene
    EXPECT_EQ(t.root.GetSelected(), 0u);
    EXPECT_EQ(t.root.GetHandle(), nullptr);
    // Both a and the handle have left the child list, so b is first and has no successor.
    EXPECT_EQ(t.root.GetChildrenBegin(), t.b);
    EXPECT_EQ(t.b->GetNext(), nullptr);
  }
  {
    // Destroying the root with a selection frees the handle and its parts.
    auto root = std::make_unique<KVRObject_Scene>();
    auto* a = new KVRObject_MeshRoot;
    root->Insert(a);
    ASSERT_TRUE(root->SetSelected(a->GetUID()));
    // Both UIDs are read before the reset, since the handle does not outlive the root.
    const unsigned handle = root->GetHandle()->GetUID(), part = root->GetHandle()->GetPartUID(19);
    root.reset();
    EXPECT_EQ(g_uid_data_base.GetPointer(handle), nullptr);
    EXPECT_EQ(g_uid_data_base.GetPointer(part), nullptr);
  }
}

}  // namespace
