// Every value typed into a field that reaches the project file is kept through a save and a
// reopening, or refused where it is typed, naming the field, with the project left as it was. The
// cases come from the dialog's own lists: its layout's number fields and its table of file fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "plugin/PluginFixture.h"
#include "render/KVRObject.h"
#include "sdk/GeResource.h"

namespace {

std::string typed_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_real_format(long format) {
  return format == FORMAT_REAL || format == FORMAT_METER || format == FORMAT_DEGREE ||
         format == FORMAT_PERCENT;
}

// A value as typed: a number, or text in a number field.
struct TypedValue {
  const char* name;
  GeData data;
};

class TypedValues : public DialogTest {
 protected:
  // A new window with a loaded three-frame sequence, a cone and a polygon mask, both selected,
  // and the fields of `id` enabled (the custom aspect, the pixel aspect's override).
  void Prepare(long id) {
    NewSession();
    m_folder.WriteSequence("img", 3, 16, 12);
    host::QueueFile(m_folder.Path("img0000.ppm"));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20013));  // a cone
    PolygonMask mask;
    mask.SetImageIndexRange(0, 2);
    for (const auto& v : {vm::Vector3(1, 1, 0), vm::Vector3(9, 1, 0), vm::Vector3(5, 8, 0)})
      mask.AddVertex(v, 0);
    m_tracker->GetVertexObjectPoolRef().AppendPolyMask(mask);
    // The distortion still to be estimated: a typed k3 takes the mark off, a refused one must not.
    for (const auto& frame : m_tracker->GetFeatureImageList())
      frame->SetBitMaskValue(0x10000, true);
    SelectAll();
    if (id == 10017) Set(10018, 5);  // custom
    if (id == 10019) {
      ASSERT_TRUE(host::UserSetGadget(Dialog(), 10020, GeData(1L)));
    }
    if (id == 10019) Dialog().UpdatePixelAspectWidgets();
  }
  // The cone and the mask selected, as the user picks them after opening.
  void SelectAll() {
    KVRObject* cone = Cone();
    ASSERT_NE(cone, nullptr);
    ASSERT_TRUE(m_tracker->GetSceneRef().SetSelected(cone->GetUID()));
    const auto& masks = m_tracker->GetVertexObjectPool().GetPolygonMaskList();
    ASSERT_FALSE(masks.empty());
    UIDManager::GetGlobalUIDManager()->SetSelectionState(masks.back().GetUID(), true);
    uic::Controller::GetInstance()->NotifySelectionChange();
    Dialog().UpdatePolygonMaskWidgets();
  }
  KVRObject* Cone() const {
    for (KVRObject* o = m_tracker->GetSceneRef().GetChildrenBegin(); o; o = o->GetNext())
      if (o->IsUser3DObject()) return o;
    return nullptr;
  }
  double Field(long id) const {
    double v = std::numeric_limits<double>::quiet_NaN();
    Dialog().GetReal(id, v);
    return v;
  }
  // Saves to the window's project file (asking for it the first time); the bytes, or "" when the
  // save failed.
  std::string Save() {
    if (Dialog().GetProjectFile().GetString().GetStd().empty())
      host::QueueFile(m_folder.Path("typed.tpj"));
    if (!Dialog().SaveProject()) return "";
    return typed_file_bytes(m_folder.Path("typed.tpj"));
  }
  // The number fields of the layout.
  static std::vector<long> NumberFields() {
    std::vector<long> fields;
    for (const GadgetSpec& g : *GeResource::GetActive()->GetLayout(10001))
      if (g.kind == "number") fields.push_back(g.id);
    return fields;
  }

  sequence_files::Folder m_folder;
};

// A field whose typed value is kept shows it again after reopening, to a 4-byte float's
// precision (in the denormal range, to its smallest step).
bool shows_as_kept(double typed, double shown) {
  if (typed == shown || (std::isnan(typed) && std::isnan(shown))) return true;
  const double a = std::fabs(typed);
  return a < FLT_MIN ? std::fabs(shown - typed) <= 0x1p-149
                     : std::fabs(shown - typed) <= 1e-6 * a;
}

const MainDialog::FileField* file_field(long id) {
  for (const MainDialog::FileField& f : MainDialog::GetFileFields())
    if (f.id == id) return &f;
  return nullptr;
}

// Every real-valued number field that a typed value carries into the saved file is one of the
// dialog's file fields: a field missing from that table would escape the rule below.
TEST_F(TypedValues, EveryFieldThatReachesTheFileIsAFileField) {
  int tried = 0;
  for (long id : NumberFields()) {
    if (file_field(id) != nullptr) continue;
    Prepare(id);
    const host::Gadget* now = host::FindGadget(Dialog(), id);
    ASSERT_NE(now, nullptr) << id;
    if (!is_real_format(now->format)) continue;
    const std::string before = Save();
    ASSERT_NE(before, "");
    // A value inside the field's limits, unlike its own.
    const double lo = std::max(now->min, -1e6), hi = std::min(now->max, 1e6);
    double value = lo + 0.37 * (hi - lo);
    if (value == Field(id)) value = lo + 0.61 * (hi - lo);
    if (!host::UserSetGadget(Dialog(), id, GeData(value))) continue;  // disabled here
    ++tried;
    WaitForRunEnd();
    EXPECT_TRUE(Save() == before) << "field " << id << " changes the file and is no file field";
  }
  EXPECT_GT(tried, 0);
}

// Each file field at the edges of a 4-byte float, and beyond its own sign and kind: kept through
// save and reopening, or refused where typed naming the field's label, the field showing the
// project's value again and a save writing what it wrote before.
TEST_F(TypedValues, EachFileFieldKeepsOrRefusesEveryTypedValue) {
  const TypedValue values[] = {
      {"largest float", GeData(3.4028234663852886e38)},
      {"one past the largest float", GeData(3.4028236692093846e38)},
      {"3.5e38", GeData(3.5e38)},
      {"1e39", GeData(1e39)},
      {"-1e39", GeData(-1e39)},
      {"smallest denormal", GeData(1.401298464324817e-45)},
      {"1e-46", GeData(1e-46)},
      {"-1e-46", GeData(-1e-46)},
      {"negative", GeData(-2.5)},
      {"0", GeData(0.0)},
      {"NaN", GeData(std::numeric_limits<double>::quiet_NaN())},
      {"text", GeData(String("NaN"))},
      {"an ordinary value", GeData(0.125)},
  };
  int kept = 0, refused = 0;
  for (const MainDialog::FileField& field : MainDialog::GetFileFields()) {
    for (const TypedValue& v : values) {
      const std::string what = std::string(field.label) + " (" + std::to_string(field.id) +
                               ") typed " + v.name;
      Prepare(field.id);
      const std::string before = Save();
      ASSERT_NE(before, "") << what;
      const double shown_before = Field(field.id);
      // The camera a new frame and the next aspect start from, which no file holds.
      const PerspectiveCamera init_before = *m_tracker->GetInitCamera();
      const size_t messages = Messages().size();
      ASSERT_TRUE(host::UserSetGadget(Dialog(), field.id, v.data)) << what << ": disabled";
      const std::vector<std::string> all = Messages();
      const std::vector<std::string> said(all.begin() + messages, all.end());
      if (!said.empty()) {
        ++refused;
        ASSERT_EQ(said.size(), 1u) << what;
        EXPECT_NE(said[0].find(std::string("The ") + field.label + " "), std::string::npos)
            << what << ": " << said[0];
        EXPECT_TRUE(shows_as_kept(shown_before, Field(field.id)))
            << what << ": shows " << Field(field.id) << ", the project holds " << shown_before;
        EXPECT_TRUE(Save() == before) << what << ": the refused value changed the project";
        EXPECT_EQ(m_tracker->GetInitCamera()->PixelSizeX(), init_before.PixelSizeX()) << what;
        EXPECT_EQ(m_tracker->GetInitCamera()->PixelSizeY(), init_before.PixelSizeY()) << what;
        EXPECT_EQ(m_tracker->GetInitCamera()->FocalLength(), init_before.FocalLength()) << what;
        continue;
      }
      ++kept;
      const double typed = Field(field.id);  // within the field's limits
      const vm::Matrix34 place = Cone()->GetTransPosMat();
      ASSERT_NE(Save(), "") << what << ": neither refused where typed nor saved";
      NewSession();
      host::QueueFile(m_folder.Path("typed.tpj"));
      ASSERT_TRUE(Dialog().OpenProject()) << what;
      SelectAll();
      if (field.id >= 10099 && field.id <= 10107) {
        // The placement is what the file keeps: a turn shows as another heading, pitch and bank
        // of the same rotation, a negative scale as a positive one turned.
        for (unsigned i = 0; i < 3; ++i)
          for (unsigned j = 0; j < 4; ++j)
            EXPECT_TRUE(shows_as_kept(place(i, j), Cone()->GetTransPosMat()(i, j)))
                << what << ": entry " << i << "," << j << " " << place(i, j) << " reopened as "
                << Cone()->GetTransPosMat()(i, j);
      } else {
        // An object's opacity is a byte of its colour: kept to a 255th.
        const double step = field.id == 10098 ? 0.5 / 255 : 0.0;
        EXPECT_TRUE(shows_as_kept(typed, Field(field.id)) ||
                    std::fabs(Field(field.id) - typed) <= step)
            << what << ": typed " << typed << ", shows " << Field(field.id) << " reopened";
      }
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(refused, 0);
}

// Values each a float keeps may give a placement it does not: the smallest scale turned by a tiny
// heading holds 1e-53, which the file would hold as 0. The edit is refused and the object keeps
// its place.
TEST_F(TypedValues, APlacementAFloatCannotHoldIsRefusedThoughEachValueKeeps) {
  Prepare(10105);
  Set(10102, 1.401298464324817e-45);
  const vm::Matrix34 place = Cone()->GetTransPosMat();
  const std::string before = Save();
  ASSERT_NE(before, "");
  const size_t messages = Messages().size();
  Set(10105, 1e-8);
  ASSERT_EQ(Messages().size(), messages + 1);
  EXPECT_NE(Messages().back().find("cannot keep"), std::string::npos) << Messages().back();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(Cone()->GetTransPosMat()(i, j), place(i, j));
  EXPECT_EQ(Field(10105), 0.0);
  EXPECT_TRUE(Save() == before);
}

}  // namespace
