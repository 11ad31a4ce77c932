#pragma once

#include <map>
#include <vector>

#include "sdk/BaseContainer.h"
#include "sdk/DescID.h"
#include "sdk/SdkExport.h"
#include "sdk/String.h"

class BaseShader;
class CTrack;

// Messages of C4DAtom::Message.
constexpr long MSG_UPDATE = 5;

// Everything the host allocates for a plug-in: objects, tags, materials, shaders, tracks, keys,
// documents. The host counts the living ones (host::GetLiveAtomCount) so that leaks show.
class HOST_API C4DAtom {
 public:
  C4DAtom(const C4DAtom&) = delete;
  C4DAtom& operator=(const C4DAtom&) = delete;
  virtual ~C4DAtom();

  long GetType() const { return m_type; }
  // Sends a message; the atom counts what it received, per message id. True.
  bool Message(long type, void* data = nullptr);
  long GetMessageCount(long type) const;
  // A number unique to this atom within the process (links are kept by it, never by pointer).
  unsigned long GetSerial() const { return m_serial; }

 protected:
  explicit C4DAtom(long type);

 private:
  long m_type;
  unsigned long m_serial;
  std::map<long, long> m_messages;
};

// A named atom with a settings container and animation tracks.
class HOST_API BaseList2D : public C4DAtom {
 public:
  ~BaseList2D() override;  // frees its tracks

  String GetName() const { return m_name; }
  void SetName(const String& name) { m_name = name; }

  // A copy of the settings.
  BaseContainer GetData() const { return m_data; }
  // merge: the entries of data replace or join the present ones; otherwise data replaces all.
  void SetData(const BaseContainer& data, bool merge = true);
  BaseContainer* GetDataInstance() { return &m_data; }
  const BaseContainer* GetDataInstance() const { return &m_data; }

  // Takes the track (allocated for this atom) into the list, ordered by parameter address; a null
  // track or one inserted already is ignored.
  void InsertTrackSorted(CTrack* track);
  // The track of that parameter, or null.
  CTrack* FindCTrack(const DescID& id) const;
  CTrack* GetFirstCTrack() const { return m_tracks.empty() ? nullptr : m_tracks.front(); }
  const std::vector<CTrack*>& GetCTracks() const { return m_tracks; }

  // The first of the atom's shaders (materials have them), or null.
  virtual BaseShader* GetFirstShader() const { return nullptr; }

 protected:
  explicit BaseList2D(long type) : C4DAtom(type) {}

 private:
  friend class CTrack;
  String m_name;
  BaseContainer m_data;
  std::vector<CTrack*> m_tracks;  // owned
};
