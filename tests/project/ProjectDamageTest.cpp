// Every value of a saved project, damaged alone, is either refused with the line of that value and
// the reason, or read as the value written, so that a save writes the damaged file back byte for
// byte: a value read as another one would otherwise change the solve unseen, and a save would make
// the change permanent. The damages are generated from the fixture project (every kind of stored
// object, as text): each line that holds a value gets text after its first number, nan, inf and
// numbers outside its field's range or type; every line of the body is also removed once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/FeatureImage.h"
#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

using sequence_files::Folder;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Values a field cannot hold, in place of all its values: outside its range (flags above 32 bits,
// negative counts and sizes, an index past its list, an enumeration's unknown member) or of
// another type (a fraction for an integer).
const std::map<std::string, std::vector<std::string>> kOutOfRange = {
    {"TopFieldFirst", {"2", "-1", "0.5"}},
    {"DeintMethod", {"6", "-1", "1.5"}},
    {"Frms", {"-1 5 1", "0 6 1", "3 2 1", "0 5 0", "0 5 1.5", "4294967297 5 1"}},
    {"FileIndex", {"2147483648", "-2147483649", "1.5"}},
    {"Index", {"-1", "99", "1.5"}},
    {"Flgs", {"4294967297", "-1", "1.5"}},
    {"Width", {"0", "-640", "65536", "1.5"}},
    {"Height", {"0", "-480", "65536", "1.5"}},
    {"PixelSizeX", {"0", "-0.0123"}},
    {"PixelSizeY", {"0", "-0.0117"}},
    {"RadDistType", {"5", "-1", "1.5"}},
    {"AVec", {"0 0 0"}},
    {"FP3Di", {"-5", "99999", "1.5"}},
    {"nFP2Di", {"-5", "99999", "1.5"}},
    {"nFCSup", {"4294967297", "-1", "1.5"}},
    {"Cov", {"-1 0 1", "1 0 -1", "1 2 1"}},
    {"Id", {"-1", "99", "1.5"}},
    {"CS", {"2", "-1", "0.5"}},
    {"MProp", {"8", "-1", "1.5"}},
    {"MHTProp", {"2", "-1", "0.5"}},
};

struct Damage {
  std::string what;
  std::vector<std::string> lines;  // the damaged file
  std::vector<long> lines_named;   // the lines a refusal may name
};

std::string trimmed(const std::string& line) {
  const size_t from = line.find_first_not_of(" \t");
  return from == std::string::npos ? "" : line.substr(from);
}

// The line numbers (1-based) of the damaged file a refusal of the removal of line i (0-based) may
// name. A removed line leaves no value to name: what is missing shows at the line that took its
// place, or at the record it was part of, or in between (a record's fields may come in any
// order, so a lost field can only be missed at the record's end). Neighbours that differ only in
// their indentation give the same damaged file. Two losses show only elsewhere: a point that lost
// its flags (an anchor become a feature point) at the link that leads to it from the frame
// before, and a lost Path at the first frame's file name, which is then looked for without it.
std::vector<long> removal_lines(const std::vector<std::string>& lines, size_t i) {
  std::vector<long> named;
  size_t first = i, last = i;
  while (first > 0 && trimmed(lines[first - 1]) == trimmed(lines[i])) --first;
  while (last + 1 < lines.size() && trimmed(lines[last + 1]) == trimmed(lines[i])) ++last;
  for (size_t k = first; k <= last; ++k) {
    // The record holding line k: the nearest line before it with less indentation and a "{".
    const size_t depth = lines[k].find_first_not_of('\t');
    size_t record = k;
    while (record > 0) {
      --record;
      if (lines[record].find_first_not_of('\t') < depth &&
          lines[record].find('{') != std::string::npos)
        break;
    }
    for (size_t line = record; line <= k; ++line) named.push_back(static_cast<long>(line) + 1);
  }
  const std::string removed = trimmed(lines[i]);
  if (removed.rfind("Flgs", 0) == 0) {
    // The links of the frame before: from its "FImage {" to the point's own.
    size_t frame = i, before = 0;
    for (int found = 0; frame-- > 0 && found < 2;)
      if (trimmed(lines[frame]) == "FImage {") before = ++found == 2 ? frame : before;
    for (size_t k = before; before > 0 && k < i; ++k)
      if (trimmed(lines[k]).rfind("nFP2Di", 0) == 0) named.push_back(static_cast<long>(k) + 1);
  }
  if (removed.rfind("Path", 0) == 0)
    for (size_t k = i; k < lines.size(); ++k)
      if (trimmed(lines[k]).rfind("Filename", 0) == 0) {
        named.push_back(static_cast<long>(k));  // one line up, after the removal
        break;
      }
  return named;
}

// The start of the n-th blank-separated token of the line, or npos.
size_t token_at(const std::string& line, size_t n) {
  size_t at = line.find_first_not_of(" \t");
  for (size_t k = 0; k < n && at != std::string::npos; ++k)
    at = line.find_first_not_of(" \t", line.find_first_of(" \t", at));
  return at;
}

// The line with its n-th token replaced.
std::string with_token(const std::string& line, size_t n, const std::string& value) {
  const size_t at = token_at(line, n);
  const size_t end = line.find_first_of(" \t", at);
  return line.substr(0, at) + value + (end == std::string::npos ? "" : line.substr(end));
}

// The damages of the file's body (after its three header lines). The words of the scene's Obj3D
// records are the scene's own format and left out.
std::vector<Damage> damages_of(const std::vector<std::string>& lines) {
  std::vector<Damage> out;
  bool in_scene = false;
  for (size_t i = 3; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("Obj3D", 0) == 0) in_scene = true;
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    const bool number = !tokens.empty() && (std::isdigit(tokens[0][0]) || tokens[0][0] == '-');
    // A field line (a token, then its values) or an entry of a vertex's list (numbers only).
    const bool entry = number && !in_scene;
    const bool field = tokens.size() >= 2 && std::isalpha(tokens[0][0]) && tokens[1] != "{" &&
                       tokens[1] != "[" && tokens[1][0] != '"';
    const auto add = [&](const std::string& what, const std::string& replaced) {
      Damage d{what + " in line " + std::to_string(i + 1) + " (" + line + " -> " + replaced + ")",
               lines,
               {static_cast<long>(i) + 1}};
      d.lines[i] = replaced;
      out.push_back(d);
    };
    if (field || entry) {
      const size_t v = entry ? 0 : 1;  // the first value
      add("text after the number", with_token(line, v, tokens[v] + "x"));
      add("nan", with_token(line, v, "nan"));
      add("inf", with_token(line, v, "inf"));
      if (entry) add("a fraction for the frame", with_token(line, 2, "1.5"));
      const auto range = kOutOfRange.find(field ? tokens[0] : "");
      if (range != kOutOfRange.end())
        for (const std::string& values : range->second)
          add("out of range", line.substr(0, token_at(line, 1)) + values);
    }
    if (in_scene) continue;
    Damage removed{"line " + std::to_string(i + 1) + " removed (" + line + ")", lines,
                   removal_lines(lines, i)};
    removed.lines.erase(removed.lines.begin() + static_cast<long>(i));
    out.push_back(removed);
  }
  return out;
}

// The fixture with covariances on its detected 2-D points, saved as text: as a tracker gives
// them, each track's points have the covariance of its first point, and one track changes it
// half-way.
std::string fixture_project(uic::MetaCTracker& t, const Folder& folder) {
  make_project(t, folder);
  float k = 0.01f;
  for (const auto& frame : t.GetFeatureImageList())
    for (const auto& p : frame->GetFPointList()) {
      if (!p->GetBitMaskValue(FeaturePoint2D::eDetected)) continue;
      const auto& link = p->GetPreviousCorrespondence();
      const FeaturePoint2D* before = link.IsNull() ? nullptr : link->GetFirstFPoint().GetPtr();
      if (before != nullptr && before->HasCoVariance() && frame->GetIndex() != 3)
        p->SetCoVariance(before->GetCxx(), before->GetCxy(), before->GetCyy());
      else
        p->SetCoVariance(k, -0.25f * k, 2 * k);
      k *= 1.5f;
    }
  const std::string name = folder.Path("fixture.tpj");
  EXPECT_TRUE(FileIO::SaveProject(t, name.c_str(), true));
  return read_file(name);
}

TEST(ProjectDamage, EachDamagedValueIsRefusedAtItsLineOrReadAsWritten) {
  Folder folder;
  uic::MetaCTracker made;
  const std::string saved = fixture_project(made, folder);
  const std::string name = folder.Path("p.tpj");
  // Undamaged, in either mode, a load and a save give the same bytes.
  for (bool ascii : {true, false}) {
    ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), ascii));
    const std::string bytes = read_file(name);
    uic::MetaCTracker loaded;
    install_map(loaded);
    ASSERT_TRUE(FileIO::LoadProject(name.c_str(), &loaded));
    ASSERT_TRUE(FileIO::SaveProject(loaded, name.c_str(), ascii));
    EXPECT_TRUE(read_file(name) == bytes) << ascii;
  }
  const std::vector<Damage> damages = damages_of(split_lines(saved));
  long refused = 0, read = 0, failed = 0;
  // One tracker for all, as the dialog keeps one: a load empties its manager first, and the
  // scene's objects are cleared before it as the dialog clears them.
  uic::MetaCTracker loaded;
  install_map(loaded);
  for (const Damage& d : damages) {
    const std::string damaged = join_lines(d.lines);
    folder.Write("p.tpj", damaged);
    loaded.GetSceneRef().ClearScene();
    std::string error;
    if (!FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error)) {
      ++refused;
      // The refusal's line, or a line its reason names.
      const size_t at = error.rfind(" in line ");
      bool named = false;
      for (size_t k = error.find("line "); k != std::string::npos; k = error.find("line ", k + 1))
        named |= std::find(d.lines_named.begin(), d.lines_named.end(),
                           std::atol(error.c_str() + k + 5)) != d.lines_named.end();
      if (!named || at == std::string::npos || at == 0) {
        ++failed;
        ADD_FAILURE() << d.what << ": refused as \"" << error << "\"";
      }
      continue;
    }
    ++read;
    // Read: a save writes what was read, which must be the file.
    ASSERT_TRUE(FileIO::SaveProject(loaded, name.c_str(), true));
    const std::vector<std::string> again = split_lines(read_file(name));
    if (again != d.lines) {
      ++failed;
      size_t k = 0;
      while (k < again.size() && k < d.lines.size() && again[k] == d.lines[k]) ++k;
      ADD_FAILURE() << d.what << ": read, and saved with line " << k + 1 << " as \""
                    << (k < again.size() ? again[k] : "(end)") << "\" for \""
                    << (k < d.lines.size() ? d.lines[k] : "(end)") << "\"";
    }
  }
  std::printf("%zu damages of %zu lines: %ld refused, %ld read as written, %ld wrong\n",
              damages.size(), split_lines(saved).size(), refused, read, failed);
}

}  // namespace

namespace {

struct BinaryDamage {
  const char* what;
  void (*damage)(uic::MetaCTracker&);
  const char* reason;  // before " at byte N"
};

// The binary body has no lines to damage; the same values, held by the project when it is saved,
// are refused with their field and the byte they start at.
TEST(ProjectDamage, DamagedBinaryValuesAreRefusedWithTheirField) {
  const BinaryDamage cases[] = {
      {"a camera centre that is not finite",
       [](uic::MetaCTracker& t) {
         t.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(0, NAN, 1));
       },
       "CVec holds a value that is not finite"},
      {"a pixel size of 0",
       [](uic::MetaCTracker& t) { t.GetFeatureImageList()[1]->GetCameraRef().SetPixelSize(0, 0.1); },
       "PixelSizeX 0 is not above 0"},
      {"a 2-D point at infinity",
       [](uic::MetaCTracker& t) { t.GetFeatureImageList()[3]->GetFPointList()[0]->Set(INFINITY, 1); },
       "Vec2 holds a value that is not finite"},
      {"a negative variance",
       [](uic::MetaCTracker& t) {
         t.GetFeatureImageList()[0]->GetFPointList()[0]->SetCoVariance(-1, 0, 1);
       },
       "Cov -1 0 1 is no covariance"},
  };
  for (const auto& c : cases) {
    Folder folder;
    uic::MetaCTracker made;
    fixture_project(made, folder);
    c.damage(made);
    const std::string name = folder.Path("p.tpj");
    ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), false)) << c.what;
    uic::MetaCTracker loaded;
    install_map(loaded);
    std::string error;
    EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error)) << c.what;
    EXPECT_EQ(error.rfind(std::string(c.reason) + " at byte ", 0), 0u) << c.what << ": " << error;
  }
}

}  // namespace
