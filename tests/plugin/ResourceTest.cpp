// The plug-in's resources as the build puts them beside the module.

#include <cstdio>
#include <string>

#include "plugin/PluginFixture.h"
#include "sdk/GeResource.h"

namespace {

// Checks the string table and the two dialog layouts through the active GeResource, which the
// PluginTest fixture is relied on to provide. One test looks up strings by id, the other turns the
// main layout into an id-to-kind map and compares it with what is expected. A new or removed id
// has to be changed here as well.
class PluginResources : public PluginTest {};

TEST_F(PluginResources, TheStringTableHoldsEveryIdTheDialogUses) {
  std::vector<long> ids = {10219, 10220, 10224, 10225, 10226, 10232, 10240, 10241, 10252};
  for (long id = 10156; id <= 10218; ++id)
    if (id != 10165 && id != 10200) ids.push_back(id);
  for (long id = 10233; id <= 10261; ++id)
    if (id != 10247 && id != 10248 && id != 10251 && id != 10253) ids.push_back(id);
  // EXPECT rather than ASSERT, so one run reports each missing id.
  for (long id : ids) EXPECT_NE(GeResource::GetActive()->GetString(id), nullptr) << id;
  for (long id : {10220L, 10225L, 10232L, 10240L}) EXPECT_FALSE(GeLoadString(id).GetStd().empty());
  // 10225 formats the frames reconstructed and the frames expected, in that order.
  char text[256];
  // The text is used as the format itself, so it must take exactly two int conversions.
  std::snprintf(text, sizeof text, GeLoadString(10225).GetStd().c_str(), 17, 25);
  const std::string shown = text;
  ASSERT_NE(shown.find("17"), std::string::npos) << shown;
  EXPECT_LT(shown.find("17"), shown.find("25")) << shown;
  EXPECT_NE(GeLoadString(10232).GetStd().find("LINEBREAK"), std::string::npos);
}

TEST_F(PluginResources, TheLayoutsHoldEveryGadgetWithItsKind) {
  const auto* main = GeResource::GetActive()->GetLayout(10001);
  ASSERT_NE(main, nullptr);
  std::map<long, std::string> kinds;
  // emplace refuses a key already present, so a gadget id used twice in the layout fails here.
  for (const GadgetSpec& g : *main) EXPECT_TRUE(kinds.emplace(g.id, g.kind).second) << g.id;
  const std::pair<long, const char*> expected[] = {
      {10004, "user"},  {10003, "user"},   {10011, "user"},   {10007, "number"},
      {10146, "text"},  {10147, "number"}, {10010, "text"},   {10012, "tab"},
      {10025, "check"}, {10056, "edit"},   {10097, "color"},  {10142, "button"},
      {10144, "combo"}, {10022, "group"},  {10117, "number"}, {10043, "combo"},
  };
  // A missing id yields an empty kind, which matches no entry.
  for (const auto& [id, kind] : expected) EXPECT_EQ(kinds[id], kind) << id;
  for (long id = 10005; id <= 10143; ++id) {
    if (id == 10028 || id == 10029 || id == 10039 || id == 10053 || id == 10061 || id == 10072 ||
        id == 10082 || id == 10127 || id == 10128 || id == 10134)
      continue;  // unused ids
    EXPECT_EQ(kinds.count(id), 1u) << id;
  }
  const auto* about = GeResource::GetActive()->GetLayout(10148);
  ASSERT_NE(about, nullptr);
  // Stops the test before element 0 of an empty layout is read.
  ASSERT_EQ(about->size(), 1u);
  EXPECT_EQ((*about)[0].id, 10149);
}

}  // namespace
