// Every value of a saved project, damaged alone, is either refused with the line of that value and
// the reason, or read as the value written, so that a save writes the damaged file back byte for
// byte, and then only when the value lies inside its field's range: a value read as another one
// would otherwise change the solve unseen, and a save would make the change permanent. The damages are generated from the fixture project (every kind of stored
// object, as text): each line that holds a value gets text after its first number, nan, inf and
// numbers outside its field's range or type; every line of the body is also removed once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The first value line of a saved text project outside its field's range, or "" (below).
std::string invalid_line(const std::vector<std::string>& lines);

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
    } else if (const std::string invalid = invalid_line(again); !invalid.empty()) {
      // Written back as read, but no value the field can hold: its range check let it through.
      ++failed;
      ADD_FAILURE() << d.what << ": read and saved back, though " << invalid;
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
  const char* reason;  // before " at byte N", or the save's failure
  bool saved;          // the writer writes it, and the reader refuses it
};

// The binary body has no lines to damage; the same values, held by the project when it is saved,
// are refused with their field and the byte they start at. A value no file can keep (not finite,
// beyond a single's range, a single's 0 though not 0) is refused by the writer already: the save
// fails, naming it, and the file before stays (before, the save wrote a file that did not open).
TEST(ProjectDamage, DamagedBinaryValuesAreRefusedWithTheirField) {
  const BinaryDamage cases[] = {
      {"a camera centre that is not finite",
       [](uic::MetaCTracker& t) {
         t.GetFeatureImageList()[2]->GetCameraRef().SetPosition(vm::Vector3(0, NAN, 1));
       },
       "CVec holds nan, which a 4-byte float cannot keep", false},
      {"a pixel size of 0",
       [](uic::MetaCTracker& t) { t.GetFeatureImageList()[1]->GetCameraRef().SetPixelSize(0, 0.1); },
       "PixelSizeX 0 is not above 0", true},
      {"a pixel size a single holds as 0",
       [](uic::MetaCTracker& t) {
         t.GetFeatureImageList()[1]->GetCameraRef().SetPixelSize(1e-320, 0.1);
       },
       "PixelSizeX holds 9.9998887e-321, which a 4-byte float cannot keep", false},
      {"a 2-D point at infinity",
       [](uic::MetaCTracker& t) { t.GetFeatureImageList()[3]->GetFPointList()[0]->Set(INFINITY, 1); },
       "Vec2 holds inf, which a 4-byte float cannot keep", false},
      {"a 2-D point beyond a single's range",
       [](uic::MetaCTracker& t) { t.GetFeatureImageList()[3]->GetFPointList()[0]->Set(1, -1e39); },
       "Vec2 holds -1e+39, which a 4-byte float cannot keep", false},
      {"a negative variance",
       [](uic::MetaCTracker& t) {
         t.GetFeatureImageList()[0]->GetFPointList()[0]->SetCoVariance(-1, 0, 1);
       },
       "Cov -1 0 1 is no covariance", true},
  };
  for (const auto& c : cases) {
    Folder folder;
    uic::MetaCTracker made;
    fixture_project(made, folder);
    c.damage(made);
    for (bool ascii : {false, true}) {
      const std::string name = folder.Path("p.tpj");
      folder.Write("p.tpj", "before");
      std::string error;
      const bool saved = FileIO::SaveProject(made, name.c_str(), ascii, &error);
      if (!c.saved) {
        EXPECT_FALSE(saved) << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
        EXPECT_EQ(read_file(name), "before") << c.what;
        continue;
      }
      if (ascii) continue;  // the text cases are the other tests'
      ASSERT_TRUE(saved) << c.what;
      uic::MetaCTracker loaded;
      install_map(loaded);
      EXPECT_FALSE(FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error)) << c.what;
      EXPECT_EQ(error.rfind(std::string(c.reason) + " at byte ", 0), 0u) << c.what << ": " << error;
    }
  }
}

}  // namespace

namespace {

// The valid values of every field of the format, as a project may hold them: what the reader
// takes and a save writes back unchanged must lie inside, or a range check that lets a value
// through would pass unseen. "" when the field line's values are valid, else why not.
// `points3d` is the number of 3-D points the file holds.
std::string field_fault(const std::string& record, const std::string& field,
                        const std::vector<std::string>& values, long points3d) {
  if (field == "Name" || field == "Path" || field == "Filename") return "";
  std::vector<double> v;
  for (const std::string& s : values) {
    char* end = nullptr;
    const double x = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0') return "\"" + s + "\" is no number";
    v.push_back(x);
  }
  const auto in = [&](double lo, double hi) {
    for (double x : v)
      if (!(x >= lo && x <= hi) || x != std::floor(x)) return false;
    return true;
  };
  constexpr double kU32 = 4294967295.0, kI32 = 2147483647.0;
  // Integers: the range of each value.
  const std::map<std::string, std::pair<double, double>> ints = {
      {"TopFieldFirst", {0, 1}},      {"DeintMethod", {0, 5}},   {"FileIndex", {-kI32 - 1, kI32}},
      {"Index", {0, kI32}},           {"Flgs", {0, kU32}},       {"Width", {1, 65535}},
      {"Height", {1, 65535}},         {"RadDistType", {0, 4}},   {"FP3Di", {0, points3d - 1.0}},
      {"nFP2Di", {0, kI32}},          {"nFCSup", {0, kU32}},     {"Id", {0, kI32}},
      {"CS", {0, 1}},                 {"MProp", {0, 7}},         {"MHTProp", {0, 1}},
      {"Frms", {0, 1e15}}};
  const auto i = ints.find(field);
  if (i != ints.end()) {
    if (!in(i->second.first, i->second.second)) return "outside its range";
    if (field == "Frms" && v.size() >= 2 && v[1] < v[0]) return "ends before it starts";
    if (field == "Frms" && record == "CTrackMgr" && (v.size() != 3 || v[2] < 1))
      return "no step of 1 or more";
    return "";
  }
  // Floats: values a single keeps, and each field's own condition.
  for (size_t k = 0; k < v.size(); ++k) {
    if (field == "entry" && k == 2) break;  // a vertex key's frame
    const double m = std::fabs(v[k]);
    if (!(m < 0x1.ffffffp127) || (m != 0 && m <= 0x1p-150)) return "a value a single cannot keep";
  }
  if ((field == "PixelSizeX" || field == "PixelSizeY") && !(v[0] > 0)) return "not above 0";
  if (field == "AVec" && v[0] == 0 && v[1] == 0 && v[2] == 0) return "the zero vector";
  if (field == "Cov") {
    const double c[3] = {float(v[0]), float(v[1]), float(v[2])};
    if (c[0] < 0 || c[2] < 0 || c[1] * c[1] > c[0] * c[2]) return "no covariance";
  }
  return "";
}

// One value line of a text body: a field of a record, or an entry of a vertex's Data list.
struct ValueLine {
  size_t at;  // 0-based line
  std::string record, field;
  std::vector<std::string> values;
};

// The value lines of a text project's body, before its Obj3D records.
std::vector<ValueLine> value_lines(const std::vector<std::string>& lines) {
  std::vector<ValueLine> out;
  std::vector<std::string> records;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    if (tokens.empty()) continue;
    if (tokens[0] == "Obj3D") break;
    if (tokens.back() == "{" || tokens.back() == "[") {
      records.push_back(tokens[0]);
    } else if (tokens[0] == "}" || tokens[0] == "]") {
      if (!records.empty()) records.pop_back();
    } else if (!records.empty() && records.back() == "Data") {
      if (tokens.back() == ",") tokens.pop_back();
      out.push_back({i, "Data", "entry", tokens});
    } else {
      const std::string field = tokens[0];
      tokens.erase(tokens.begin());
      out.push_back({i, records.empty() ? "" : records.back(), field, tokens});
    }
  }
  return out;
}

// The first invalid value line of a saved text project, or "".
std::string invalid_line(const std::vector<std::string>& lines) {
  long points3d = 0;
  for (const auto& l : lines) points3d += trimmed(l) == "FP3D {";
  for (const ValueLine& v : value_lines(lines)) {
    const std::string why = field_fault(v.record, v.field, v.values, points3d);
    if (!why.empty()) return "line " + std::to_string(v.at + 1) + " (" + lines[v.at] + "): " + why;
  }
  return "";
}

bool is_float_field(const std::string& field) {
  for (const char* f : {"Vec2", "Vec3", "CVec", "AVec", "HVec", "VVec", "PixelSizeX", "PixelSizeY",
                        "RadDistK3", "RadDistK5", "Cov", "Col", "entry"})
    if (field == f) return true;
  return false;
}

// Saved in the mode, the project must open again, and a save of what opened must write the same
// bytes: "" or what went wrong. The text save's lines go to `saved`.
std::string round_trip_fault(const uic::MetaCTracker& t, bool ascii, const std::string& name,
                             uic::MetaCTracker& again, std::vector<std::string>* saved) {
  const char* mode = ascii ? "text" : "binary";
  std::string error;
  if (!FileIO::SaveProject(t, name.c_str(), ascii, &error))
    return std::string("the ") + mode + " save failed: " + error;
  const std::string first = read_file(name);
  if (saved != nullptr) *saved = split_lines(first);
  again.GetSceneRef().ClearScene();
  if (!FileIO::LoadProject(name.c_str(), &again, nullptr, &error))
    return std::string("its ") + mode + " save does not open: " + error;
  if (!FileIO::SaveProject(again, name.c_str(), ascii, &error))
    return std::string("the second ") + mode + " save failed: " + error;
  if (read_file(name) != first) return std::string("the ") + mode + " save changed on reopening";
  return "";
}

// The values at every field's edges, each alone in the fixture's text: the format's limits and
// one past them, a lone sign, a number cut short, the smallest denormals, a correlation at and
// past 1, a field given twice or renamed, a control character inside a number, and a frame whose
// image file is gone. Each is either refused at its own line with a reason, or read so that its
// text and binary saves open again to a project that saves the same bytes, with every value
// inside its field's range. Before, 1e39 read into a single (Cov) or a double (any float field)
// saved as "inf" or +inf, a denormal saved as 0, a lone sign read as 0, a cut number was named at
// the next line, and "0.000100000004" saved as "0.0001000" but reopened as "0.0001".
TEST(ProjectDamage, ValuesAtTheirFieldsEdgesAreRefusedAtTheirLineOrKeptInBothModes) {
  Folder folder;
  uic::MetaCTracker made;
  const std::vector<std::string> lines = split_lines(fixture_project(made, folder));
  const std::string name = folder.Path("p.tpj");
  const std::vector<std::string> float_edges = {
      "3.4028235e38", "-3.4028235e38", "3.4028236e38", "1e39", "-1e39", "1e999", "1.4e-45",
      "-1.4e-45", "7.1e-46", "7e-46", "4.9e-324", "1e-320", "1e-999", "0.000100000004",
      "9999.99999999", "-", "+", ".", "1e", "1e+", "0x10", std::string("1\x01") + "5"};
  std::vector<Damage> damages;
  std::map<std::string, bool> seen;  // record and field: the first line of each
  for (const ValueLine& v : value_lines(lines)) {
    if (seen[v.record + " " + v.field]) continue;
    seen[v.record + " " + v.field] = true;
    const std::string& line = lines[v.at];
    const long at = static_cast<long>(v.at) + 1;
    const size_t first = v.field == "entry" ? 0 : 1;  // the first value's token
    const auto add = [&](const std::string& what, std::vector<std::string> damaged,
                         std::vector<long> named) {
      damages.push_back({v.record + " " + v.field + ": " + what, std::move(damaged), named});
    };
    const auto replaced = [&](const std::string& value) {
      std::vector<std::string> d = lines;
      d[v.at] = with_token(line, first, value);
      return d;
    };
    std::vector<std::string> edges;
    if (is_float_field(v.field)) {
      edges = float_edges;
    } else if (v.field != "Name" && v.field != "Path" && v.field != "Filename") {
      edges = {"-", "+", "1e3", "0x10", std::string("1\x01") + "5", "999999999999999",
               "9999999999999999", "-999999999999999"};
      const std::map<std::string, std::vector<std::string>> limits = {
          {"TopFieldFirst", {"0", "1", "2", "-1"}},
          {"DeintMethod", {"0", "5", "6", "-1"}},
          {"FileIndex", {"-2147483648", "2147483647", "-2147483649", "2147483648"}},
          {"Flgs", {"0", "4294967295", "4294967296", "-1"}},
          {"nFCSup", {"0", "4294967295", "4294967296", "-1"}},
          {"Width", {"1", "65535", "0", "65536"}},
          {"Height", {"1", "65535", "0", "65536"}},
          {"RadDistType", {"0", "4", "5", "-1"}},
          {"FP3Di", {"0", "7", "8", "-1", "32767", "32768", "2147483648"}},
          {"nFP2Di", {"0", "-1", "32768", "2147483648"}},
          {"CS", {"0", "1", "2", "-1"}},
          {"MProp", {"0", "7", "8", "-1"}},
          {"MHTProp", {"0", "1", "2", "-1"}},
          {"Frms", {"0", "-1", "2147483648"}}};
      const auto l = limits.find(v.field);
      if (l != limits.end()) edges.insert(edges.end(), l->second.begin(), l->second.end());
    }
    // Flags that make a point of the other kind or take its covariance flag, and a link to
    // another point, clash with other records (the links to the point, its Cov, the covariance
    // the linked point takes): any line may be named.
    const bool clashes = v.field == "Flgs" || v.field == "nFP2Di";
    const std::vector<long> named = clashes ? std::vector<long>() : std::vector<long>{at};
    for (const std::string& e : edges) add("\"" + e + "\"", replaced(e), named);
    if (v.field == "Cov")
      for (const char* c : {"1 1 1", "1 -1 1", "1 1.0000001 1", "4 2 1", "4 -2.0000002 1",
                            "2 2.4494897 3", "2 2.4494898 3", "0 0 0", "1e-45 1e-45 1e-45"})
        add(std::string("Cov ") + c, replaced(c), {at});
    if (!v.values.empty()) {
      // The last value lost: the token in its place stands on the next line.
      std::vector<std::string> d = lines;
      d[v.at] = line.substr(0, line.find_last_of(" \t", line.find_last_not_of(" ,")));
      if (v.field == "entry" && line.find(',') != std::string::npos) d[v.at] += " ,";
      add("its last value lost", d, {at});
    }
    std::vector<std::string> twice = lines;
    twice.insert(twice.begin() + static_cast<long>(v.at), line);
    add("given twice", twice, {at, at + 1});
    if (v.field != "entry") {
      std::vector<std::string> renamed = lines;
      const size_t f = renamed[v.at].find_first_not_of('\t');
      renamed[v.at][f] = static_cast<char>(renamed[v.at][f] ^ 0x20);  // the other case
      // Then it is missing, and shows as a lost line does.
      std::vector<long> lost = removal_lines(lines, v.at);
      lost.push_back(at);
      if (v.field == "Path")  // the first frame's file name, looked for without its folder
        for (long& l : lost) ++l;
      add("renamed", renamed, clashes ? std::vector<long>() : lost);
    }
  }
  // One line may hold several fields' edges (a list entry, a field of two records): the cases
  // that are the same file are run once.
  uic::MetaCTracker loaded, again;
  install_map(loaded);
  install_map(again);
  long refused = 0, read = 0, failed = 0;
  const auto check = [&](const Damage& d) {
    loaded.GetSceneRef().ClearScene();
    std::string error;
    if (!FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error)) {
      ++refused;
      // The refusal's line, or a line its reason names.
      const size_t at = error.rfind(" in line ");
      bool found = d.lines_named.empty();
      for (size_t k = error.find("line "); k != std::string::npos; k = error.find("line ", k + 1))
        found |= std::find(d.lines_named.begin(), d.lines_named.end(),
                           std::atol(error.c_str() + k + 5)) != d.lines_named.end();
      if (at == std::string::npos || at == 0 || !found) {
        ++failed;
        ADD_FAILURE() << d.what << ": refused as \"" << error << "\"";
      }
      return;
    }
    ++read;
    std::vector<std::string> saved;
    std::string fault = round_trip_fault(loaded, true, name, again, &saved);
    if (fault.empty()) fault = round_trip_fault(loaded, false, name, again, nullptr);
    if (fault.empty()) fault = invalid_line(saved);
    if (!fault.empty()) {
      ++failed;
      ADD_FAILURE() << d.what << ": read, but " << fault;
    }
  };
  for (const Damage& d : damages) {
    folder.Write("p.tpj", join_lines(d.lines));
    check(d);
  }
  // A frame whose image file is gone: the first is refused at its Filename line; another opens.
  long filename = 0;
  while (trimmed(lines[filename]).rfind("Filename", 0) != 0) ++filename;
  for (const char* gone : {"f3.ppm", "f0.ppm"}) {
    const std::string image = folder.Path(gone), moved = image + ".away";
    ASSERT_EQ(std::rename(image.c_str(), moved.c_str()), 0);
    folder.Write("p.tpj", join_lines(lines));
    check({std::string(gone) + " gone", lines, {filename + 1}});
    ASSERT_EQ(std::rename(moved.c_str(), image.c_str()), 0);
  }
  std::printf("%zu edge cases of %zu fields: %ld refused, %ld read and kept, %ld wrong\n",
              damages.size() + 2, seen.size(), refused, read, failed);
}

}  // namespace

namespace {

// Where a binary body's parts lie, as the format gives them: the ids and separators, and each
// value with the id of its field.
struct BinaryLayout {
  std::vector<size_t> structure;  // ids and separators
  struct Value {
    size_t field, at, size;
    bool integer;  // a varint, else a single
  };
  std::vector<Value> values;
};

BinaryLayout binary_layout(const std::string& file, size_t body) {
  BinaryLayout l;
  size_t at = body;
  const auto byte = [&] { return static_cast<unsigned char>(file.at(at)); };
  const auto varint = [&](size_t field) {
    const size_t from = at;
    while (byte() & 1) ++at;
    ++at;
    l.values.push_back({field, from, at - from, true});
  };
  const auto floats = [&](size_t field, int n) {
    for (int k = 0; k < n; ++k, at += 4) l.values.push_back({field, at, 4, false});
  };
  const auto mark = [&] { l.structure.push_back(at++); };
  mark();  // MKR
  mark();  // its start
  std::vector<int> records;
  for (;;) {
    const size_t field = at;
    const int id = byte();
    if (records.empty() && id == 0xA0) {  // an Obj3D chunk: its count and words
      mark();
      mark();
      long n = 0;
      for (int shift = 0;; shift += 7) {
        n |= long(byte() >> 1) << shift;
        if (!(file.at(at++) & 1)) break;
      }
      at += 4 * static_cast<size_t>(n / 2);  // zigzag: counts are not negative
      continue;
    }
    mark();
    if (id == 0x11) {
      if (records.empty()) break;  // the chunk list's end
      records.pop_back();
      continue;
    }
    switch (id) {
      case 0x60: case 0x61: case 0x62: case 0x63: case 0x70: case 0x71: case 0x90: case 0x91:
      case 0xB0: case 0xB1:
        records.push_back(id);
        mark();
        break;
      case 0x22: case 0x23: case 0x33:
        while (byte() != 0) ++at;
        ++at;
        break;
      case 0x32:
        for (int k = records.back() == 0x60 ? 3 : 2; k > 0; --k) varint(field);
        break;
      case 0x41: floats(field, 2); break;
      case 0x42: case 0x76: floats(field, 3); break;
      case 0x28: floats(field, 4); break;
      case 0x50:
        floats(field, 12);
        varint(field);
        varint(field);
        floats(field, 4);
        varint(field);
        break;
      case 0x94:
        mark();  // the list's start
        while (byte() == 0x41) {
          mark();
          floats(field, 2);
          varint(field);
        }
        mark();  // its end
        break;
      default:
        varint(field);
    }
  }
  mark();  // MKR's end
  return l;
}

std::string zigzag(long v) {
  unsigned long u = v < 0 ? ~(static_cast<unsigned long>(v) << 1) : static_cast<unsigned long>(v) << 1;
  std::string b;
  do {
    b += static_cast<char>(((u & 127) << 1) | (u > 127 ? 1 : 0));
    u >>= 7;
  } while (u != 0);
  return b;
}

// Binary: every id and separator, damaged, is named at its own byte (before, one byte after it);
// every value at its edges (a single's infinity, NaN, largest value and smallest denormal; a
// varint's limits, one past them, one of more than 64 bits) is refused at its field's id or read
// so that the binary save opens again and saves the same bytes.
TEST(ProjectDamage, BinaryIdsAndSeparatorsAreNamedAtTheirByteAndValuesAtTheirEdgesKept) {
  Folder folder;
  uic::MetaCTracker made;
  fixture_project(made, folder);
  const std::string name = folder.Path("p.tpj");
  ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), false));
  const std::string file = read_file(name);
  const size_t body = std::string(header_of('b')).size();
  const BinaryLayout layout = binary_layout(file, body);
  ASSERT_EQ(layout.structure.back() + 1, file.size());
  uic::MetaCTracker loaded, again;
  install_map(loaded);
  install_map(again);
  long refused = 0, read = 0, failed = 0, cases = 0;
  // `named`: the bytes a refusal may name (any when empty).
  const auto check = [&](const std::string& what, const std::string& damaged,
                         std::vector<size_t> named) {
    ++cases;
    folder.Write("p.tpj", damaged);
    loaded.GetSceneRef().ClearScene();
    std::string error;
    if (!FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error)) {
      ++refused;
      // The refusal's byte, or a byte its reason names.
      const size_t at = error.rfind(" at byte ");
      bool found = named.empty();
      for (size_t k = error.find("at byte "); k != std::string::npos; k = error.find("at byte ", k + 1))
        found |= std::find(named.begin(), named.end(), std::strtoul(error.c_str() + k + 8, nullptr,
                                                                    10)) != named.end();
      if (at == std::string::npos || at == 0 || !found) {
        ++failed;
        ADD_FAILURE() << what << ": refused as \"" << error << "\"";
      }
      return;
    }
    ++read;
    const std::string fault = round_trip_fault(loaded, false, name, again, nullptr);
    if (!fault.empty()) {
      ++failed;
      ADD_FAILURE() << what << ": read, but " << fault;
    }
  };
  for (size_t at : layout.structure) {
    std::string d = file;
    d[at] = static_cast<char>(0xFF);  // no id, no separator
    const std::string what = "byte " + std::to_string(at) + " (" + hex(file.substr(at, 1)) + ")";
    // Refused for what the byte should be, it is named. An unknown id before a record's start
    // passes the record over (as a field of a later version), and a later check may refuse
    // the project for what it lacks then, wherever that shows.
    folder.Write("p.tpj", d);
    loaded.GetSceneRef().ClearScene();
    std::string error;
    bool structural = false;
    if (!FileIO::LoadProject(name.c_str(), &loaded, nullptr, &error))
      for (const char* m : {"separator", "unknown field", "ident", "vector begin", "BIN_VECTOR2",
                            "MKR", "3DObject id"})
        structural |= error.find(m) != std::string::npos;
    check(what, d, structural ? std::vector<size_t>{at} : std::vector<size_t>());
  }
  std::map<int, size_t> first_of;  // id: the offset of its first field
  for (const BinaryLayout::Value& v : layout.values) first_of.emplace(file[v.field] & 0xFF, v.field);
  for (const BinaryLayout::Value& v : layout.values) {
    if (first_of[file[v.field] & 0xFF] != v.field) continue;
    const std::string where = "value at byte " + std::to_string(v.at) + " of the field at " +
                              std::to_string(v.field) + " (id " + hex(file.substr(v.field, 1)) + ")";
    std::vector<std::string> edges;
    if (v.integer) {
      for (long e : {0L, 1L, -1L, 2L, 5L, 7L, 8L, 65535L, 65536L, 32767L, 32768L, 2147483647L,
                     2147483648L, -2147483649L, 4294967295L, 4294967296L, LONG_MAX, LONG_MIN})
        edges.push_back(zigzag(e));
      edges.push_back(std::string(10, '\xFF') + '\x00');  // more than 64 bits
    } else {
      for (uint32_t bits : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 1u,
                            0x80000001u, 0x00800000u, 0u, 0x80000000u}) {
        std::string b(4, '\0');
        for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(bits >> (8 * k));
        edges.push_back(b);
      }
    }
    for (const std::string& e : edges) {
      std::string d = file;
      d.replace(v.at, v.size, e);
      // The field, or the value's own part of the camera block.
      std::vector<size_t> named;
      for (size_t k = v.field; k <= v.at; ++k) named.push_back(k);
      // Flags that make a point of the other kind or take its covariance flag, and a link to
      // another point, clash with other records: any byte may be named.
      if (file[v.field] == 0x27 || file[v.field] == 0x74) named.clear();
      check(where + " as " + hex(e), d, named);
    }
  }
  std::printf("%ld binary cases: %ld refused, %ld read and kept, %ld wrong\n", cases, refused, read,
              failed);
}

}  // namespace
