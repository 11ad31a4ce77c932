#pragma once

#include <vector>

#include "sdk/BaseList2D.h"
#include "sdk/BaseTime.h"
#include "sdk/DescID.h"
#include "sdk/GeData.h"
#include "sdk/SdkExport.h"

class CCurve;

// Curve kinds of CTrack::GetCurve.
constexpr long CC_CURVE = 1;

// One key of a curve: a time and a value (a real or any host value, a file name for example).
class HOST_API CKey : public C4DAtom {
 public:
  // Null when the host is out of memory.
  static CKey* Alloc();
  // Takes the key out of its curve first; clears the pointer.
  static void Free(CKey*& key);

  const BaseTime& GetTime() const { return m_time; }
  // The curve (the key's own, or null before insertion) keeps its keys in time order.
  void SetTime(CCurve* curve, const BaseTime& time);
  double GetValue() const { return m_value.GetReal(); }
  void SetValue(CCurve* curve, double value);
  const GeData& GetGeData() const { return m_value; }
  void SetGeData(CCurve* curve, const GeData& value);
  CCurve* GetCurve() const { return m_curve; }

 private:
  CKey() : C4DAtom(0) {}
  friend class CCurve;
  BaseTime m_time;
  GeData m_value;
  CCurve* m_curve = nullptr;
};

// The keys of a track, in time order.
class HOST_API CCurve {
 public:
  CCurve() = default;
  CCurve(const CCurve&) = delete;
  CCurve& operator=(const CCurve&) = delete;
  ~CCurve();  // frees its keys

  long GetKeyCount() const { return static_cast<long>(m_keys.size()); }
  // Null outside 0 .. count - 1.
  CKey* GetKey(long i) const;
  // Takes the key: after the keys of its time or before, before the later ones. False (nothing
  // changes) for null or a key that is in a curve already.
  bool InsertKey(CKey* key);

 private:
  friend class CKey;
  void Detach(CKey* key);
  void Resort(CKey* key);
  std::vector<CKey*> m_keys;  // owned
};

// The animation of one parameter of an atom.
class HOST_API CTrack : public BaseList2D {
 public:
  // A track for that parameter of host; the caller owns it until InsertTrackSorted. Null when the
  // host is out of memory or host is null.
  static CTrack* Alloc(BaseList2D* host, const DescID& id);
  // Takes the track out of its atom first; clears the pointer.
  static void Free(CTrack*& track);
  ~CTrack() override;

  const DescID& GetDescriptionID() const { return m_id; }
  // The curve of that kind (only CC_CURVE exists); made when missing and create is set.
  CCurve* GetCurve(long kind = CC_CURVE, bool create = true);
  // The atom whose list holds the track, or null.
  BaseList2D* GetOwner() const { return m_owner; }

 private:
  explicit CTrack(const DescID& id) : BaseList2D(0), m_id(id) {}
  friend class BaseList2D;
  DescID m_id;
  CCurve* m_curve = nullptr;  // owned
  BaseList2D* m_owner = nullptr;
};
