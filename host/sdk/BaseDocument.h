#pragma once

#include <vector>

#include "sdk/BaseList2D.h"
#include "sdk/BaseTime.h"
#include "sdk/SdkExport.h"

class BaseDocument;
class BaseMaterial;
class BaseObject;

// Entries of the render settings.
constexpr long RDATA_XRES = 5008;
constexpr long RDATA_YRES = 5009;
constexpr long RDATA_FRAMERATE = 5020;
constexpr long RDATA_FILMASPECT = 6006;
constexpr long RDATA_PIXELASPECT = 6008;

// The render settings of a document: a container.
class HOST_API RenderData : public BaseList2D {
 private:
  friend class BaseDocument;
  RenderData() : BaseList2D(0) {}
};

// A viewport of the document.
class HOST_API BaseDraw : public BaseList2D {
 public:
  // The camera the viewport looks through (kept by serial number); null for the editor camera.
  void SetSceneCamera(const BaseObject* camera, bool animate = false);
  // The scene camera if it is in the document, else null.
  BaseObject* GetSceneCamera(const BaseDocument* document) const;

 private:
  friend class BaseDocument;
  BaseDraw() : BaseList2D(0) {}
  unsigned long m_camera = 0;  // serial, 0: none
};

// A document: the object tree, the materials, the time range and rate, the render settings and one
// viewport. It owns everything inserted into it.
class HOST_API BaseDocument : public BaseList2D {
 public:
  // An empty document: no objects or materials, time 0 .. 0, 30 fps; null when out of memory.
  static BaseDocument* Alloc();
  static void Free(BaseDocument*& document);
  // Host side: a document made without the out-of-memory play.
  BaseDocument();
  ~BaseDocument() override;

  // Inserts an object that is in no tree: after pred when given, else as first child of parent
  // (parent may be outside the document), else as the first top object. checknames: an object
  // named like another of the document gets ".1", ".2", ... appended. False (nothing changes) for
  // null or an object in a tree.
  bool InsertObject(BaseObject* object, BaseObject* parent, BaseObject* pred,
                    bool checknames = false);
  BaseObject* GetFirstObject() const;
  // The first object of that name, depth first; null when none.
  BaseObject* SearchObject(const String& name) const;

  // Inserts a material of no document: after pred when given, else first.
  bool InsertMaterial(BaseMaterial* material, BaseMaterial* pred = nullptr,
                      bool checknames = false);
  BaseMaterial* GetFirstMaterial() const;
  const std::vector<BaseMaterial*>& GetMaterials() const { return m_materials; }

  void SetMinTime(const BaseTime& t) { m_min = t; }
  void SetMaxTime(const BaseTime& t) { m_max = t; }
  void SetLoopMinTime(const BaseTime& t) { m_loop_min = t; }
  void SetLoopMaxTime(const BaseTime& t) { m_loop_max = t; }
  BaseTime GetMinTime() const { return m_min; }
  BaseTime GetMaxTime() const { return m_max; }
  BaseTime GetLoopMinTime() const { return m_loop_min; }
  BaseTime GetLoopMaxTime() const { return m_loop_max; }
  void SetFps(long fps) { m_fps = fps; }
  long GetFps() const { return m_fps; }

  RenderData* GetActiveRenderData() { return &m_render; }
  const RenderData* GetActiveRenderData() const { return &m_render; }
  // Viewport 0, the only one; null for other numbers.
  BaseDraw* GetBaseDraw(long number);
  const BaseDraw* GetBaseDraw(long number) const;

  // The object with that serial number anywhere in the tree, or null.
  BaseObject* FindObjectBySerial(unsigned long serial) const;

 private:
  friend class BaseMaterial;
  BaseObject* m_root;  // hidden; its children are the top objects
  std::vector<BaseMaterial*> m_materials;  // owned
  BaseTime m_min, m_max, m_loop_min, m_loop_max;
  long m_fps = 30;
  RenderData m_render;
  BaseDraw m_draw;
};
