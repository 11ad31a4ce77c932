/*
 * Checks the product data setters, the splitting of paths into folder and file, and the build date
 * and revision. The setters write to one global record, which the first test saves and restores.
 * Build stamps are parsed to a time and formatted again, so the parser is judged by the date a
 * user would read.
 */
#include "core/ProductInfo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>

#include "core/BuildData.h"
#include "core/StringUtil.h"

TEST(ProductInfo, SettersStoreWhatTheMainDialogPasses) {
  const ProductInfoData saved = product_info_data;
  ProductInfo::SetProductName("Camsolv");
  ProductInfo::SetProductVersion(1, 2, 0);
  ProductInfo::SetProductState(ProductInfo::ProductState(3));
  EXPECT_EQ(product_info_data.m_product_name, "Camsolv");
  EXPECT_EQ(product_info_data.m_version_major, 1u);
  EXPECT_EQ(product_info_data.m_version_minor, 2u);
  EXPECT_EQ(product_info_data.m_version_patch, 0u);
  EXPECT_EQ(product_info_data.m_state, 3);
  // A null name is stored as an empty string, replacing the earlier name.
  ProductInfo::SetProductName(nullptr);
  EXPECT_EQ(product_info_data.m_product_name, "");
  product_info_data = saved;
}

TEST(SplitPath, SplitsAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* folder;
    const char* file;
  };
  const Case cases[] = {
      {"a/b/img.png", "a/b", "img.png"},
      {"img.png", "", "img.png"},
      {"/f", "", "f"},
      {"a/", "a", ""},
      {"", "", ""},
      {"/", "", ""},
      {"a//b", "a/", "b"},
  };
  for (const Case& c : cases) {
    // Both outputs start with old text, so a case that expects an empty part fails unless the
    // function overwrites it.
    std::string folder = "stale", file = "stale";
    util::SplitPath(c.path, folder, file);
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

TEST(SplitPath, PathMayBeOneOfTheOutputs) {
  std::string path = "dir/sub/file.tpj", file;
  // The input is also an output here, so writing the folder before the file name has been taken
  // out would destroy the source text.
  util::SplitPath(path, path, file);
  EXPECT_EQ(path, "dir/sub");
  EXPECT_EQ(file, "file.tpj");
  std::string bare = "file.tpj", folder;
  util::SplitPath(bare, folder, bare);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(bare, "file.tpj");
}

namespace {

std::string about_date(std::time_t t) {
  std::tm local{};
  if (!localtime_r(&t, &local)) return "";
  char text[80];
  // strftime returns the number of characters written, which gives the string its length.
  return std::string(text, std::strftime(text, sizeof text, "%B %d, %Y", &local));
}

}  // namespace

TEST(BuildData, StampGivesTheAboutDialogsDate) {
  // The date is formatted in local time, so the stamp must be parsed as local time too. The cases
  // at 23:59:59 and 00:00:00 would show another day after a small shift.
  EXPECT_EQ(about_date(parse_build_stamp("Mar  7 2024", "13:05:09")), "March 07, 2024");
  EXPECT_EQ(about_date(parse_build_stamp("Dec 31 2023", "23:59:59")), "December 31, 2023");
  EXPECT_EQ(about_date(parse_build_stamp("Jan  1 2025", "00:00:00")), "January 01, 2025");
  // An unknown month and a malformed time both give 0 instead of a date.
  EXPECT_EQ(parse_build_stamp("Foo  1 2025", "00:00:00"), 0);
  EXPECT_EQ(parse_build_stamp("Jan  1 2025", "noon"), 0);
}

TEST(BuildData, CompileTimeAndRevisionAreOfThisBuild) {
  const std::time_t built = GetCompileTime();
  EXPECT_GT(built, std::time_t{1577836800});  // 2020-01-01
  EXPECT_LE(built, std::time(nullptr));

  const std::string revision = GetSvnVersionStr();
  ASSERT_FALSE(revision.empty());
  for (char c : revision) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << revision;
}
