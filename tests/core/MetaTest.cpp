/*
 * Checks that an object keeps its own copy of its name through construction, renaming, copying and
 * assignment, and that a null name stays null.
 */
#include "core/Meta.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Named : public Meta {};

}  // namespace

TEST(Meta, NameIsAnOwnedCopy) {
  std::string text = "cam";
  Meta m(text.c_str());
  text[0] = 'x';
  EXPECT_STREQ(m.GetName(), "cam");
  EXPECT_EQ(Meta().GetName(), nullptr);
  m.SetName(nullptr);
  EXPECT_EQ(m.GetName(), nullptr);
}

TEST(Meta, SettingItsOwnNameKeepsIt) {
  Meta m("point_7");
  // The argument points into the text being replaced, so the setter must copy it before releasing
  // the old buffer.
  m.SetName(m.GetName());
  EXPECT_STREQ(m.GetName(), "point_7");
  m.SetName(m.GetName() + 6);  // a tail of the current text
  EXPECT_STREQ(m.GetName(), "7");
}

TEST(Meta, CopiesOutliveTheirSource) {
  auto* source = new Meta("init_camera");
  Meta copy(*source);
  Meta assigned("old");
  assigned = *source;
  // Renaming and then deleting the source would expose a copy that shared its buffer.
  source->SetName("renamed");
  EXPECT_STREQ(copy.GetName(), "init_camera");
  delete source;
  EXPECT_STREQ(copy.GetName(), "init_camera");
  EXPECT_STREQ(assigned.GetName(), "init_camera");

  Meta& self = assigned;
  assigned = self;
  EXPECT_STREQ(assigned.GetName(), "init_camera");
  Meta unnamed(copy);
  unnamed = Meta();
  EXPECT_EQ(unnamed.GetName(), nullptr);
}

TEST(Meta, DerivedClassesAnswerTheBaseClassName) {
  Named n;
  const Meta& base = n;
  EXPECT_STREQ(base.GetClassName(), "Meta");
  EXPECT_EQ(base.GetName(), nullptr);
}
