/*
 * Manages materials with channels made on demand and a list of shaders they own. Setting a
 * channel's texture passes the file name on to the material's first shader, which is created if
 * there is none. Siblings are found through the owner's list, not through links of their own.
 */
#include "sdk/BaseMaterial.h"

#include <algorithm>
#include <new>

#include "sdk/BaseDocument.h"
#include "sdk/HostInternal.h"
#include "sdk/SiblingList.h"

BaseShader* BaseShader::GetNext() const {
  return host::next_in(m_material->GetShaders(), static_cast<const BaseShader*>(this));
}

void BaseChannel::SetData(const BaseContainer& data) {
  m_data = data;
  const GeData& texture = data.GetData(BASECHANNEL_TEXTURE);
  // Without a texture entry the shader keeps the file it had.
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
  // Must come before the delete: the document deletes what is in its list, so a material left
  // there would be deleted twice.
  if (material && material->m_document) host::erase_from(material->m_document->m_materials, material);
  delete material;
  material = nullptr;
}

BaseMaterial::~BaseMaterial() {
  for (BaseShader* s : m_shaders) delete s;
}

BaseChannel* BaseMaterial::GetChannel(long id) {
  if (id < 0 || id > 12) return nullptr;
  // The lookup adds a null entry for a new id, filled at once; later calls return the same
  // channel.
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
  return m_document ? host::next_in(m_document->GetMaterials(), static_cast<const BaseMaterial*>(this))
                    : nullptr;
}
