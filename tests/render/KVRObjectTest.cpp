/*
 * Exercises the scene-graph node on its own, without drawing anything: creation and copying, the
 * child list, transforms, properties and selection, and lastly the colour type that nodes carry.
 * Parents mostly live on the stack while children and properties come from new, because a node
 * frees whatever is still attached to it when it is destroyed. Unlinking hands a child back to the
 * caller, who must insert it again or delete it. A global database shared by all tests maps UIDs
 * to live objects, their names and selection states, so several checks look there as well as at
 * the node.
 */
#include "render/KVRObject.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/KVRColor.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRProperty_Name.h"

namespace {

// A tolerance of 0 demands exact equality, used where values are merely stored or scaled by small
// whole numbers; products of several matrices use the default.
void expect_matrix_near(const vm::Matrix34& a, const vm::Matrix34& b, double tol = 1e-12) {
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
}

TEST(KVRObject, NewObject) {
  KVRObject o(UIDBase::eSphere);
  EXPECT_NE(o.GetUID(), 0u);
  EXPECT_EQ(o.GetObjectType(), UIDBase::eSphere);
  EXPECT_TRUE(o.IsUser3DObject());
  expect_matrix_near(o.GetTransPosMat(), vm::Matrix34(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(o.GetObjectColor().GetColor(), 0xFFC0C0C0u);
  EXPECT_EQ(o.GetPropertiesBegin(), nullptr);
  EXPECT_EQ(o.GetName(), nullptr);
  EXPECT_EQ(o.GetRoot(), &o);

  // Name and position are set before copying to show what carries over: type and transform do,
  // while the UID is new, the colour comes from the argument and the name is left behind.
  o.SetName("ball");
  o.SetPosition(vm::Vector3(1, 2, 3));
  KVRObject copy(o, 0xFF00FF00);
  EXPECT_EQ(copy.GetObjectType(), UIDBase::eSphere);
  EXPECT_NE(copy.GetUID(), o.GetUID());
  EXPECT_EQ(copy.GetPosition()[2], 3);
  EXPECT_EQ(copy.GetObjectColor().GetColor(), 0xFF00FF00u);
  EXPECT_EQ(copy.GetName(), nullptr);
  o.SetName(nullptr);
  EXPECT_EQ(o.GetName(), nullptr);
}

TEST(KVRObject, ChildListOrderAndUnlink) {
  KVRObject parent(UIDBase::eMeshRoot);
  auto* a = new KVRObject(UIDBase::eMeshRoot);
  auto* b = new KVRObject(UIDBase::eMeshRoot);
  auto* c = new KVRObject(UIDBase::eMeshRoot);
  parent.Insert(a);
  parent.Insert(b);
  parent.Insert(c);  // c, b, a
  EXPECT_EQ(parent.GetChildrenBegin(), c);
  EXPECT_EQ(c->GetNext(), b);
  EXPECT_EQ(b->GetNext(), a);
  EXPECT_EQ(a->GetNext(), parent.GetChildrenEnd());
  EXPECT_EQ(a->GetRoot(), &parent);

  // Once unlinked, c belongs to nobody until it is inserted again below; otherwise it would leak.
  c->Unlink();  // the first child: the next becomes first
  EXPECT_EQ(parent.GetChildrenBegin(), b);
  EXPECT_FALSE(c->HasParent());
  EXPECT_EQ(c->GetNext(), nullptr);
  b->Unlink();  // now first again; a stays
  EXPECT_EQ(parent.GetChildrenBegin(), a);
  parent.Insert(b);
  parent.Insert(c);
  b->Unlink();  // from the middle
  EXPECT_EQ(c->GetNext(), a);
  // The parent no longer owns b, so it has to be deleted by hand.
  delete b;  // an unlinked object leaves its former siblings linked
  EXPECT_EQ(parent.GetChildrenBegin(), c);
  EXPECT_EQ(c->GetNext(), a);
  // This leaves c as the sole child, which the parent's destructor frees at the end of the test.
  delete a;  // a linked object unlinks itself
  EXPECT_EQ(c->GetNext(), nullptr);
}

TEST(KVRObject, DestroyingAParentFreesItsSubtreeAndEveryUID) {
  // Kept outside the inner block so the numbers outlive the objects and can still be looked up
  // after root is destroyed.
  unsigned uids[4];
  {
    KVRObject root(UIDBase::eMeshRoot);
    auto* a = new KVRObject(UIDBase::eMeshRoot);
    auto* b = new KVRObject(UIDBase::eMeshRoot);
    auto* aa = new KVRObject(UIDBase::eMeshRoot);
    root.Insert(a);
    root.Insert(b);
    a->Insert(aa);
    aa->SetName("leaf");
    a->AddProperty(new KVRProperty_Name("p"));
    uids[0] = root.GetUID();
    uids[1] = a->GetUID();
    uids[2] = b->GetUID();
    uids[3] = aa->GetUID();
    for (unsigned u : uids) EXPECT_NE(g_uid_data_base.GetPointer(u), nullptr);
  }
  for (unsigned u : uids) {
    EXPECT_EQ(g_uid_data_base.GetPointer(u), nullptr) << u;
    EXPECT_EQ(g_uid_data_base.GetName(u), nullptr) << u;
  }
}

TEST(KVRObject, WorldTransform) {
  KVRObject root(UIDBase::eSceneRoot);
  auto* child = new KVRObject(UIDBase::eCuboid);
  auto* grandchild = new KVRObject(UIDBase::eCuboid);
  root.Insert(child);
  child->Insert(grandchild);
  const vm::Matrix34 R(0, -1, 0, 5, 1, 0, 0, 0, 0, 0, 1, 0);  // 90 degrees about z, moved
  const vm::Matrix34 C(2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3);
  const vm::Matrix34 G(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 7);
  root.SetTransPosMat(R);
  child->SetTransPosMat(C);
  grandchild->SetTransPosMat(G);
  // Passing true leaves the root's own matrix out of the product, so a direct child gets back
  // exactly its own transform; false multiplies the root in on the left.
  expect_matrix_near(child->GetWorldTransform(true), C, 0);
  vm::Matrix34 RC;
  RC.MulEx(R, C);
  expect_matrix_near(child->GetWorldTransform(false), RC);
  vm::Matrix34 CG, RCG;
  CG.MulEx(C, G);
  RCG.MulEx(RC, G);
  expect_matrix_near(grandchild->GetWorldTransform(true), CG);
  expect_matrix_near(grandchild->GetWorldTransform(false), RCG);
  // The point (1, 0, 0) of the grandchild, by hand: G -> (1, 0, 7), C -> (3, 2, 17),
  // R -> (5 - 2, 3, 17).
  const vm::Matrix34 W = grandchild->GetWorldTransform(false);
  // The image of (1, 0, 0) is the first column plus the translation column.
  EXPECT_NEAR(W(0, 0) + W(0, 3), 3, 1e-12);
  EXPECT_NEAR(W(1, 0) + W(1, 3), 3, 1e-12);
  EXPECT_NEAR(W(2, 0) + W(2, 3), 17, 1e-12);
}

TEST(KVRObject, RotationScaleAndApplyTransform) {
  KVRObject o(UIDBase::eCone);
  o.SetTransPosMat(vm::Matrix34(0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3));
  // Filled with nines so that the zero result proves GetRotation wrote to it even though it
  // returned 0 for an all-zero 3x3 part.
  vm::Matrix3 R(9, 9, 9, 9, 9, 9, 9, 9, 9);
  EXPECT_EQ(o.GetRotation(R), 0);
  EXPECT_EQ(R.Energy(), 0.0);

  const vm::Matrix3 rot(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // Replaces the 3x3 part and keeps the translation (1, 2, 3), as the next matrix check shows.
  o.SetTransform(rot);
  o.SetScale(vm::Vector3(2, 2, 2));
  expect_matrix_near(o.GetTransPosMat(), vm::Matrix34(0, -2, 0, 1, 2, 0, 0, 2, 0, 0, 2, 3), 0);
  EXPECT_EQ(o.GetScale()[1], 2);
  EXPECT_EQ(o.GetRotation(R), 1);
  EXPECT_EQ(R(1, 0), 1);

  o.SetScale(vm::Vector3(1, 3, 0));  // a zero column stays zero, the result still counts
  EXPECT_EQ(o.GetRotation(R), 1);
  EXPECT_EQ(R(0, 1), -1);
  EXPECT_EQ(R(2, 2), 0);

  // Starts again from identity because the zeroed third column no longer holds a direction to
  // rescale.
  o.SetTransform(vm::Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1));
  o.SetScale(vm::Vector3(1, 3, 5));
  // Column 1 is (0, 0, 4): its unit vector (0, 0, 1) times the old scale 3 gives (0, 0, 3). Column
  // 2 is (0, -4, 0) and becomes (0, -5, 0) with scale 5. The lengths 2 and 4 passed in are
  // dropped.
  o.SetRotation(vm::Matrix3(2, 0, 0, 0, 0, -4, 0, 4, 0));  // unit columns times the old scale
  expect_matrix_near(o.GetTransPosMat(), vm::Matrix34(1, 0, 0, 1, 0, 0, -5, 2, 0, 3, 0, 3), 0);

  vm::Matrix4 shift(1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  o.ApplyTransform(shift);
  EXPECT_EQ(o.GetPosition()[0], 2);  // whatever the rotation
  EXPECT_EQ(o.GetPosition()[1], 2);
  // A quarter turn about z takes (x, y) to (-y, x), so the position (2, 2, 3) moves to (-2, 2, 3).
  // Applied in the object's own coordinates it would have left the position alone.
  vm::Matrix4 turn(0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  o.ApplyTransform(turn);  // acts after the object's transform, in parent coordinates
  EXPECT_EQ(o.GetPosition()[0], -2);
  EXPECT_EQ(o.GetPosition()[1], 2);
  o.ClearTransform();
  expect_matrix_near(o.GetTransPosMat(), vm::Matrix34(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0), 0);
}

TEST(KVRObject, Properties) {
  KVRObject o(UIDBase::eTorus);
  EXPECT_EQ(o.RemoveProperty(KVRProperty::eName), -1);
  // The object takes ownership of the property, and holds at most one of this type.
  o.AddProperty(new KVRProperty_Name("first"));
  o.AddProperty(new KVRProperty_Name("second"));  // replaces the first
  int count = 0;
  for (KVRProperty* p = o.GetPropertiesBegin(); p != nullptr; p = p->GetNext()) ++count;
  EXPECT_EQ(count, 1);
  auto* name = static_cast<KVRProperty_Name*>(o.FindProperty(KVRProperty::eName));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->GetName(), "second");
  EXPECT_EQ(o.RemoveProperty(KVRProperty::eName), 0);
  EXPECT_EQ(o.GetPropertiesBegin(), nullptr);

  // Longer names are cut to 63 characters without an error. Setting null gives an empty string
  // here, whereas KVRObject::GetName returns null after SetName(nullptr).
  const std::string seventy(70, 'x');
  KVRProperty_Name long_name(seventy.c_str());
  EXPECT_EQ(std::strlen(long_name.GetName()), 63u);
  long_name.SetName(nullptr);
  EXPECT_STREQ(long_name.GetName(), "");
}

TEST(KVRObject, SelectionIsRecursive) {
  KVRObject root(UIDBase::eMeshRoot);
  auto* child = new KVRObject(UIDBase::eMeshRoot);
  root.Insert(child);
  root.SetSelectionStateRecursive(true);
  EXPECT_TRUE(child->GetSelectionState());
  // The state can also be read by UID from the database, which must agree with the object.
  EXPECT_TRUE(g_uid_data_base.GetSelectionState(root.GetUID()));
  root.SetSelectionStateRecursive(false);
  EXPECT_FALSE(child->GetSelectionState());
}

TEST(KVRObject, SceneRoot) {
  KVRObject_Scene scene;
  EXPECT_EQ(scene.GetObjectType(), UIDBase::eSceneRoot);
  EXPECT_EQ(scene.GetSelected(), 0u);
  EXPECT_EQ(scene.GetHandle(), nullptr);
}

TEST(KVRColor, DerivedColors) {
  // Lighted is half of each channel plus 0x80, so 0x10 gives 0x88, with 0xFF as the ceiling;
  // dimmed is half plus 0x30, so 0x10 gives 0x38. Both keep alpha. Transparent depends on the
  // input: an opaque colour keeps its channels and gets alpha 0x7F, while the rows that are
  // already translucent give the same result as lighted.
  const struct {
    unsigned argb, opaque, lighted, dimmed, transparent;
  } cases[] = {
      {0xFF102030, 0xFF102030, 0xFF889098, 0xFF384048, 0x7F102030},
      {0x80102030, 0xFF102030, 0x80889098, 0x80384048, 0x80889098},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFB0B0B0, 0x7FFFFFFF},
      {0x00000000, 0xFF000000, 0x00808080, 0x00303030, 0x00808080},
  };
  for (const auto& c : cases) {
    const KVRColor k(c.argb);
    EXPECT_EQ(k.GetColorOpaque(), c.opaque) << std::hex << c.argb;
    EXPECT_EQ(k.GetColorLighted(), c.lighted) << std::hex << c.argb;
    EXPECT_EQ(k.GetColorDimmed(), c.dimmed) << std::hex << c.argb;
    EXPECT_EQ(k.GetColorTransparent(), c.transparent) << std::hex << c.argb;
  }
  KVRColor k;
  EXPECT_EQ(k.GetColor(), KVRColor::kDefault);
  // The vector is in the order red, green, blue, alpha although the packed word has alpha on top;
  // 0.5 becomes 0x80, not 0x7F.
  k.SetColor(vm::Vector4(1.0, 0.5, 0.0, 1.0));
  EXPECT_EQ(k.GetColor(), 0xFFFF8000u);
  EXPECT_EQ(k.AsRGBA()[0], 1.0);
}

}  // namespace
