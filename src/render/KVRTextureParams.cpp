/*
 * Writes texture vertices and texels to a chunk stream and reads them back. The reader takes the
 * fields in the order in which the writer puts them, so both methods must change together.
 */
#include "render/KVRTextureParams.h"

#include "render/Serializer.h"

void KVRTextureParams::DumpTextureParams(Serializer& s) const {
  const unsigned width = m_texture.IsNull() ? 0 : m_texture->GetWidth();
  const unsigned height = m_texture.IsNull() ? 0 : m_texture->GetHeight();
  s.PutChunkHdr(Serializer::eTextureParameters, 3);
  s.PutU32(static_cast<unsigned>(size()));
  s.PutU32(width);
  s.PutU32(height);
  for (const vm::Vector2& t : *this) {
    s.PutChunkHdr(Serializer::eTextureVertex, 2);
    s.PutVector(t);
  }
  if (width != 0 && height != 0)
    s.PutData(m_texture->GetData(), static_cast<unsigned long>(width) * height);
}

void KVRTextureParams::RestoreTextureParams(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eTextureParameters, 3);
  const unsigned long n = s.GetU32();
  const unsigned width = s.GetU32();
  const unsigned height = s.GetU32();
  s.Skip(length - 3);
  // Each texture vertex takes at least a header and two floats.
  if (n > s.WordsLeft() / 3) throw Serializer::ePastEnd;
  resize(n);
  for (vm::Vector2& t : *this) {
    const unsigned l = s.GetChunkLength(Serializer::eTextureVertex, 2);
    s.GetVector(t);
    s.Skip(l - 2);
  }
  // Without texels in the stream, a texture set earlier stays in place.
  if (width == 0 || height == 0) return;
  unsigned long words = 0;
  const unsigned* data = s.GetData(words);
  if (words < static_cast<unsigned long>(width) * height) throw Serializer::ePastEnd;
  // The rows are packed, so the stride equals the width. Power-of-two sides, as a dumped texture
  // has, are copied rather than resampled.
  m_texture = CreateTexture(data, width, width, height);
}
