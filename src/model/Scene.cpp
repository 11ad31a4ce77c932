#include "model/Scene.h"

#include <cstring>
#include <memory>
#include <vector>

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"
#include "render/Serializer.h"

namespace {

constexpr long kObj3DId = 0xA0;
constexpr int kWordsPerLine = 8;

unsigned hex_value(int c) {
  if (c < 65) return c - 48;
  if (c <= 96) return c - 55;
  return c - 87;
}

}  // namespace

void Scene::ClearScene() {
  // Collected first: deleting the selected object also deletes the handle, which may be the very
  // sibling a walk would step to next.
  std::vector<KVRObject*> user_objects;
  for (KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext())
    if (o->IsUser3DObject()) user_objects.push_back(o);
  for (KVRObject* o : user_objects) delete o;  // unlinks itself
}

bool Scene::SetData(const CameraTrackingManager& manager) {
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "Scene::SetData: feature map Null");
    return false;
  }
  switch (manager.GetVisualisationMode()) {
    case 1:
      return SetFPoints3D(map->GetFPoint3DList());
    case 0:
      return manager.GetActiveSolution() != nullptr;
    default:
      return false;
  }
}

bool Scene::SetFPoints3D(const ListFP3D&) {
  // No frame is shown before the camera object exists, so no point is marked as observed.
  logging::Message(logging::Debug, "Scene::SetFPoints3D: no current image set");
  return true;
}

void Scene::PutHexByte(DataBaseOut& out, unsigned b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.PutBytes(kDigits[(b >> 4) & 15], kDigits[b & 15]);
}

unsigned Scene::GetHexByte(DataBaseIn& in) {
  const int c1 = in.GetScanner().GetByte();
  const int c2 = in.GetScanner().GetByte();
  return ((hex_value(c1) << 4) | hex_value(c2)) & 0xFF;
}

void Scene::Save3DObjects(DataBaseOut& out) const {
  Serializer s;
  for (const KVRObject* o = GetChildrenBegin(); o != GetChildrenEnd(); o = o->GetNext()) {
    if (!o->IsUser3DObject()) continue;
    s.Clear();
    o->DumpData(s);
    const std::vector<Serializer::Token>& words = s.GetData();
    out.PutID(kObj3DId, "Obj3D");
    out.PutStartSeparator();
    out.PutInt(static_cast<long>(words.size()));
    if (out.IsBinaryMode()) {
      for (const Serializer::Token& t : words)
        out.PutBytes(t.m_value >> 24, (t.m_value >> 16) & 0xFF, (t.m_value >> 8) & 0xFF,
                     t.m_value & 0xFF);
    } else {
      out.PutByte('\n');
      for (size_t i = 0; i < words.size(); ++i) {
        if (i != 0 && i % kWordsPerLine == 0) out.PutByte('\n');
        for (int shift = 24; shift >= 0; shift -= 8) PutHexByte(out, words[i].m_value >> shift);
      }
    }
  }
  out.PutEndSeparator();
}

void Scene::Load3DObject(DataBaseIn& in) {
  FileScanner& scanner = in.GetScanner();
  const bool binary = in.IsBinaryMode();
  if (binary) {
    if (scanner.GetByte() != kObj3DId) throw "Scene3D::LoadObject: 3DObject id expected";
    if (scanner.GetByte() != 0x10) throw "Scene3D::LoadObject: missing separator";
  } else {
    char token[16];
    scanner.GetAToken(token, sizeof(token));
    if (std::strcmp(token, "Obj3D") != 0) throw "3DObject id expected";
    if (in.GetChar() != '{') throw "missing {";
  }

  // The count is outside input: the stream grows only by words actually read.
  const long count = in.GetInt();
  Serializer s;
  for (long i = 0; i < count; ++i) {
    if (static_cast<unsigned long>(i) >= kMaxRecordWords)
      throw "Scene3D::LoadObject: Object reconstruction error";
    unsigned b[4];
    if (binary) {
      for (unsigned& x : b) x = scanner.GetByte();
    } else {
      if (i % kWordsPerLine == 0 && scanner.GetByte() != '\n')
        throw "Scene3D::LoadObject: LF expected";
      for (unsigned& x : b) x = GetHexByte(in);
    }
    s.PutU32(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
  }

  s.StartReading();
  std::unique_ptr<KVRObject> object;
  try {
    object.reset(KVRRestoreScene(s));
  } catch (Serializer::Error) {
    throw "Scene3D::LoadObject: Object reconstruction error";
  }
  Insert(object.release());
}
