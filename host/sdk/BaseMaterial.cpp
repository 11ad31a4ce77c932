#include "sdk/BaseMaterial.h"

#include <algorithm>
#include <new>

#include "sdk/BaseDocument.h"
#include "sdk/HostInternal.h"

BaseShader* BaseShader::GetNext() const {
  const auto& list = m_material->GetShaders();
  auto it = std::find(list.begin(), list.end(), this);
  return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
}

void BaseChannel::SetData(const BaseContainer& data) {
  m_data = data;
  const GeData& texture = data.GetData(BASECHANNEL_TEXTURE);
  if (texture.IsEmpty()) return;
  BaseShader* shader = m_material->GetFirstShader();
  if (!shader) shader = m_material->AddShader(Xbitmap);
  shader->GetDataInstance()->SetFilename(BITMAPSHADER_FILENAME, texture.GetFilename());
}

BaseMaterial* BaseMaterial::Alloc(long type) {
  if (type != Mmaterial || !host::AllowAllocation()) return nullptr;
  return new (std::nothrow) BaseMaterial(type);
}

void BaseMaterial::Free(BaseMaterial*& material) {
  if (material && material->m_document) {
    auto& list = material->m_document->m_materials;
    list.erase(std::remove(list.begin(), list.end(), material), list.end());
  }
  delete material;
  material = nullptr;
}

BaseMaterial::~BaseMaterial() {
  for (BaseShader* s : m_shaders) delete s;
}

BaseChannel* BaseMaterial::GetChannel(long id) {
  if (id < 0 || id > 12) return nullptr;
  auto& channel = m_channels[id];
  if (!channel) channel.reset(new BaseChannel(this, id));
  return channel.get();
}

BaseShader* BaseMaterial::GetFirstShader() const {
  return m_shaders.empty() ? nullptr : m_shaders.front();
}

BaseShader* BaseMaterial::AddShader(long type) {
  m_shaders.push_back(new BaseShader(type, this));
  return m_shaders.back();
}

BaseMaterial* BaseMaterial::GetNext() const {
  if (!m_document) return nullptr;
  const auto& list = m_document->GetMaterials();
  auto it = std::find(list.begin(), list.end(), this);
  return (it == list.end() || it + 1 == list.end()) ? nullptr : *(it + 1);
}
