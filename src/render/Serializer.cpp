/*
 * Builds and reads a stream of 32-bit words grouped into chunks. The Put methods append to the
 * token vector, while the readers move a separate mutable position through take, which checks the
 * words left before it advances. GetString and GetData return pointers into the vector, so a later
 * Put may move the words and leave them dangling.
 */
#include "render/Serializer.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "string chunks are read in place");

void Serializer::Clear() {
  m_tokens.clear();
  m_pos = 0;
  m_has_unkept = false;
  m_unkept = 0.0;
}

// The pointer holds only until the next append, since resize may reallocate.
Serializer::Token* Serializer::grow(unsigned long n) {
  const size_t old = m_tokens.size();
  m_tokens.resize(old + n);
  return m_tokens.data() + old;
}

void Serializer::PutString(const char* text) {
  // The length field holds 65535 words: a longer text is cut, or its chunk would be misread.
  constexpr size_t kMaxLength = 65535 * 4 - 1;
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > kMaxLength) length = kMaxLength;
  // There is always room for a NUL: 3 characters need 1 word, 4 need 2, the second all zero.
  const unsigned long words = length / 4 + 1;
  PutChunkHdr(eString, static_cast<unsigned>(words));
  Token* t = grow(words);
  for (unsigned long i = 0; i < words; ++i) t[i].m_value = 0;
  // The unsigned char cast stops a character above 0x7F from sign-extending over its neighbours'
  // bytes.
  for (size_t i = 0; i < length; ++i)
    t[i / 4].m_value |= uint32_t(static_cast<unsigned char>(text[i])) << (8 * (i % 4));
}

void Serializer::PutChunkHdr(ChunkType type, unsigned length) {
  PutU32(type | (length & 0xFFFF) << 16);
}

void Serializer::PutData(const unsigned* data, unsigned long n) {
  // The length field carries the high part of n here, not a word count: n = 2^32 + 5 gives 1 here
  // and 5 in the next word.
  PutChunkHdr(eData, static_cast<unsigned>((uint64_t(n) >> 32) & 0xFFFF));
  PutU32(static_cast<unsigned>(n));
  Token* t = grow(n);
  for (unsigned long i = 0; i < n; ++i) t[i].m_value = data[i];
}

const Serializer::Token* Serializer::take(unsigned long n, Error error) const {
  // Comparing with the words left, instead of adding n to m_pos, cannot overflow on a huge n.
  if (n > WordsLeft()) throw error;
  const Token* t = m_tokens.data() + m_pos;
  m_pos += n;
  return t;
}

unsigned Serializer::GetChunkHdr() const { return take(1, eHeaderExpected)->m_value; }

unsigned Serializer::GetChunkLength(ChunkType type, unsigned min_length) const {
  const unsigned header = GetChunkHdr();
  if ((header & 0xFFFF) != type) throw eWrongChunkType;
  const unsigned length = header >> 16;
  if (length < min_length) throw eChunkTooShort;
  return length;
}

unsigned Serializer::GetU32() const { return take(1, eU32Expected)->m_value; }

float Serializer::GetF32() const { return std::bit_cast<float>(take(1, eF32Expected)->m_value); }

void Serializer::Skip(unsigned long n) const {
  if (n != 0) take(n, ePastEnd);
}

const char* Serializer::GetString() const {
  const unsigned length = GetChunkLength(eString, 0);
  const Token* t = take(length, ePastEnd);
  // A text without its NUL in the last word would run on into the next chunk.
  if (length == 0 || (t[length - 1].m_value >> 24) != 0) throw ePastEnd;
  return reinterpret_cast<const char*>(t);
}

const unsigned* Serializer::GetData(unsigned long& n) const {
  const unsigned high = GetChunkLength(eData, 0);
  const unsigned low = GetU32();
  if constexpr (sizeof(size_t) < 8) {
    if (high != 0) throw eDataTooLarge;
  }
  const uint64_t count = (uint64_t(high) << 32) | low;
  const Token* t = take(count, ePastEnd);
  n = count;
  static_assert(sizeof(Token) == sizeof(unsigned));
  return reinterpret_cast<const unsigned*>(t);
}
