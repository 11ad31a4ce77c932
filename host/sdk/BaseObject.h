#pragma once

#include <vector>

#include "sdk/BaseList2D.h"
#include "sdk/GeData.h"
#include "sdk/SdkExport.h"

class BaseDocument;
class BaseMaterial;
class BaseTag;

// Object types.
constexpr long Opolygon = 5100;
constexpr long Ocamera = 5103;
constexpr long Obackground = 5122;
constexpr long Onull = 5140;
constexpr long Ocone = 5162;
constexpr long Oplane = 5168;
// Tag type of TextureTag.
constexpr long Ttexture = 5616;

// Parameters of the plane and the cone.
constexpr long PRIM_PLANE_WIDTH = 1230;
constexpr long PRIM_PLANE_HEIGHT = 1231;
constexpr long PRIM_CONE_BOTTOM_RADIUS = 1130;
constexpr long PRIM_CONE_TOP_RADIUS = 1131;
constexpr long PRIM_CONE_HEIGHT = 1132;
// Parameters of a texture tag: projection and tiling.
constexpr long TEXTURETAG_PROJECTION = 1004;
constexpr long TEXTURETAG_TILE = 1007;
// The position and rotation vectors of an object (DescID levels of data type DTYPE_VECTOR).
constexpr long ID_BASEOBJECT_POSITION = 925;
constexpr long ID_BASEOBJECT_ROTATION = 926;

// How the editor draws an object: usecolor 0 off, 2 always in color; xray see-through.
struct HOST_API ObjectColorProperties {
  long usecolor = 0;
  Vector color;
  bool xray = false;
};

// An object of the document: a node of the object tree with a placement, a display colour, tags
// and animation tracks. A parent owns its children and tags; the document owns its top objects.
class HOST_API BaseObject : public BaseList2D {
 public:
  // An object of that type (Ocamera and Opolygon give their classes); null when the host is out of
  // memory.
  static BaseObject* Alloc(long type);
  // Takes the object out of its tree first; frees it with its children, tags and tracks; clears
  // the pointer. Null does nothing.
  static void Free(BaseObject*& object);
  ~BaseObject() override;

  // The tree: parent (null for a top object), first child, next and previous sibling.
  BaseObject* GetUp() const;
  BaseObject* GetDown() const { return m_down; }
  BaseObject* GetNext() const { return m_next; }
  BaseObject* GetPred() const { return m_pred; }
  // Takes the object (with its children) out of its tree; the caller owns it again.
  void Remove();
  // The document the object's tree is in, or null.
  BaseDocument* GetDocument() const;

  Vector GetAbsPos() const { return m_position; }
  void SetAbsPos(const Vector& v) { m_position = v; }
  Vector GetAbsRot() const { return m_rotation; }  // heading, pitch, bank in radians
  void SetAbsRot(const Vector& v) { m_rotation = v; }
  Vector GetAbsScale() const { return m_scale; }
  void SetAbsScale(const Vector& v) { m_scale = v; }
  void SetColorProperties(const ObjectColorProperties* properties);
  void GetColorProperties(ObjectColorProperties* properties) const;

  // Takes the tag: first when pred is null, else after pred. A tag on an object already is ignored.
  void InsertTag(BaseTag* tag, BaseTag* pred = nullptr);
  BaseTag* GetFirstTag() const { return m_tags.empty() ? nullptr : m_tags.front(); }
  const std::vector<BaseTag*>& GetTags() const { return m_tags; }

 protected:
  explicit BaseObject(long type);

 private:
  friend class BaseDocument;
  friend class BaseTag;
  // Links this (unlinked) object as first child of parent, or after pred.
  void LinkUnder(BaseObject* parent);
  void LinkAfter(BaseObject* pred);

  BaseObject* m_up = nullptr;
  BaseObject* m_down = nullptr;
  BaseObject* m_next = nullptr;
  BaseObject* m_pred = nullptr;
  BaseDocument* m_document = nullptr;  // set on the document's hidden root only
  Vector m_position, m_rotation, m_scale{1, 1, 1};
  ObjectColorProperties m_color;
  std::vector<BaseTag*> m_tags;  // owned
};

// A camera: focal length and aperture (film width) in millimetres.
class HOST_API CameraObject : public BaseObject {
 public:
  static CameraObject* Alloc();
  double GetFocus() const { return m_focus; }
  void SetFocus(double mm) { m_focus = mm; }
  double GetAperture() const { return m_aperture; }
  void SetAperture(double mm) { m_aperture = mm; }

 private:
  friend class BaseObject;
  CameraObject() : BaseObject(Ocamera) {}
  double m_focus = 36.0;
  double m_aperture = 36.0;
};

// An object made of points.
class HOST_API PointObject : public BaseObject {
 public:
  long GetPointCount() const { return static_cast<long>(m_points.size()); }
  // The points (null without points).
  Vector* GetPointW() { return m_points.empty() ? nullptr : m_points.data(); }
  const Vector* GetPointR() const { return m_points.empty() ? nullptr : m_points.data(); }
  // Host side: sets the number of points (new ones at the origin).
  void ResizePoints(long count) { m_points.resize(static_cast<std::size_t>(count)); }

 protected:
  explicit PointObject(long type) : BaseObject(type) {}

 private:
  std::vector<Vector> m_points;
};

// A face: the indices of its corners; a triangle repeats its third corner.
struct HOST_API CPolygon {
  CPolygon() = default;
  CPolygon(long a_, long b_, long c_) : a(a_), b(b_), c(c_), d(c_) {}
  CPolygon(long a_, long b_, long c_, long d_) : a(a_), b(b_), c(c_), d(d_) {}
  bool operator==(const CPolygon& o) const { return a == o.a && b == o.b && c == o.c && d == o.d; }
  long a = 0, b = 0, c = 0, d = 0;
};

// A mesh: points and faces.
class HOST_API PolygonObject : public PointObject {
 public:
  // points and faces; null when the host is out of memory or a count is negative.
  static PolygonObject* Alloc(long point_count, long polygon_count);
  long GetPolygonCount() const { return static_cast<long>(m_polygons.size()); }
  CPolygon* GetPolygonW() { return m_polygons.empty() ? nullptr : m_polygons.data(); }
  const CPolygon* GetPolygonR() const { return m_polygons.empty() ? nullptr : m_polygons.data(); }
  // Host side: sets the number of faces.
  void ResizePolygons(long count) { m_polygons.resize(static_cast<std::size_t>(count)); }

 private:
  friend class BaseObject;
  PolygonObject() : PointObject(Opolygon) {}
  std::vector<CPolygon> m_polygons;
};

// A tag: settings attached to an object.
class HOST_API BaseTag : public BaseList2D {
 public:
  // A tag of that type (Ttexture gives a TextureTag); null when the host is out of memory.
  static BaseTag* Alloc(long type);
  // Takes the tag off its object first; clears the pointer.
  static void Free(BaseTag*& tag);
  BaseObject* GetObject() const { return m_object; }
  BaseTag* GetNext() const;

 protected:
  explicit BaseTag(long type) : BaseList2D(type) {}

 private:
  friend class BaseObject;
  BaseObject* m_object = nullptr;
};

// A tag that puts a material on its object.
class HOST_API TextureTag : public BaseTag {
 public:
  static TextureTag* Alloc();
  // Links the material (or none); the link is kept by the material's serial number.
  void SetMaterial(const BaseMaterial* material);
  // The linked material if it is in the document, else null.
  BaseMaterial* GetMaterial(const BaseDocument* document) const;
  unsigned long GetMaterialSerial() const { return m_material; }

 private:
  friend class BaseTag;
  TextureTag() : BaseTag(Ttexture) {}
  unsigned long m_material = 0;  // 0: none
};
