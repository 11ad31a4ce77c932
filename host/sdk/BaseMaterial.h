#pragma once

#include <map>
#include <memory>

#include "sdk/BaseList2D.h"
#include "sdk/SdkExport.h"

class BaseDocument;
class BaseMaterial;

// Material types.
constexpr long Mmaterial = 5703;
// Shader type of a file shader.
constexpr long Xbitmap = 5833;
// Channels of a material and the entries of a channel's container.
constexpr long CHANNEL_COLOR = 0;
constexpr long BASECHANNEL_TEXTURE = 1002;
// The file name parameter of a file shader.
constexpr long BITMAPSHADER_FILENAME = 1000;

// A shader of a material.
class HOST_API BaseShader : public BaseList2D {
 public:
  BaseShader* GetNext() const;

 private:
  friend class BaseMaterial;
  BaseShader(long type, BaseMaterial* material) : BaseList2D(type), m_material(material) {}
  BaseMaterial* m_material;
};

// One channel of a material. Setting a texture file name (BASECHANNEL_TEXTURE) gives the material a
// file shader whose BITMAPSHADER_FILENAME is that file.
class HOST_API BaseChannel {
 public:
  BaseContainer GetData() const { return m_data; }
  void SetData(const BaseContainer& data);
  long GetId() const { return m_id; }

 private:
  friend class BaseMaterial;
  BaseChannel(BaseMaterial* material, long id) : m_material(material), m_id(id) {}
  BaseMaterial* m_material;
  long m_id;
  BaseContainer m_data;
};

// A material of the document.
class HOST_API BaseMaterial : public BaseList2D {
 public:
  // Null when the host is out of memory or the type is not Mmaterial.
  static BaseMaterial* Alloc(long type);
  // Takes the material out of its document first; clears the pointer.
  static void Free(BaseMaterial*& material);
  ~BaseMaterial() override;

  // Channels 0 .. 12; null for other ids.
  BaseChannel* GetChannel(long id);
  // The channels in use, by id.
  const std::map<long, std::unique_ptr<BaseChannel>>& GetChannels() const { return m_channels; }
  BaseShader* GetFirstShader() const override;
  const std::vector<BaseShader*>& GetShaders() const { return m_shaders; }
  BaseMaterial* GetNext() const;
  BaseDocument* GetDocument() const { return m_document; }

  // Host side (the reader): appends a shader of that type.
  BaseShader* AddShader(long type);

 private:
  friend class BaseChannel;
  friend class BaseDocument;
  explicit BaseMaterial(long type) : BaseList2D(type) {}
  std::map<long, std::unique_ptr<BaseChannel>> m_channels;
  std::vector<BaseShader*> m_shaders;  // owned
  BaseDocument* m_document = nullptr;
};
