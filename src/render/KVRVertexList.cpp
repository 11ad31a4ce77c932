/*
 * Writes vertex positions as a count chunk followed by one chunk per vertex and reads them back in
 * that order, so both methods must change together.
 */
#include "render/KVRVertexList.h"

#include "render/Serializer.h"

void KVRVertexList::DumpVertices(Serializer& s) const {
  s.PutChunkHdr(Serializer::eVertexList, 1);
  s.PutU32(static_cast<unsigned>(size()));
  for (const vm::Vector3& v : *this) {
    s.PutChunkHdr(Serializer::eVertex, 3);
    s.PutVector(v);
  }
}

void KVRVertexList::RestoreVertices(const Serializer& s) {
  const unsigned length = s.GetChunkLength(Serializer::eVertexList, 1);
  const unsigned long n = s.GetU32();
  s.Skip(length - 1);
  // Each vertex takes at least a header and three floats.
  if (n > s.WordsLeft() / 4) throw Serializer::ePastEnd;
  resize(n);
  for (vm::Vector3& v : *this) {
    const unsigned l = s.GetChunkLength(Serializer::eVertex, 3);
    s.GetVector(v);
    // Passes over words the chunk holds beyond x, y and z.
    s.Skip(l - 3);
  }
}
