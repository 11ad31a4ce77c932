#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// The scene token stream: 32-bit words grouped into typed chunks. A chunk header word holds the
// chunk type in bits 0 to 15 and the length of the chunk's fixed part (in words) in bits 16 to 31,
// so readers can check what they read and skip words a later writer added. Readers are const and
// throw a Serializer::Error code on malformed input; they never read past the end of the tokens.
class Serializer {
 public:
  enum ChunkType : unsigned {
    eObject = 1,
    eSpecialData = 2,
    eString = 3,
    eData = 4,
    eTextureParameters = 5,
    eVertexList = 7,
    eTextureVertex = 9,
    eVertex = 10,
    eTriangleFace = 11,
    ePolygonFace = 13,
  };
  // Thrown by value.
  enum Error {
    eNoRestorableClass = 1,
    eWrongChunkType = 3,
    eChunkTooShort = 4,
    eDataTooLarge = 5,
    eHeaderExpected = 6,
    eU32Expected = 8,
    eF32Expected = 9,
    ePastEnd = 10,
  };

  // One word: an unsigned integer or the bit pattern of a single-precision float.
  struct Token {
    uint32_t m_value;
  };

  Serializer() = default;

  // Removes all tokens, forgets an unkept value and rewinds.
  void Clear();
  const std::vector<Token>& GetData() const { return m_tokens; }

  // One header word; lengths are 16-bit.
  void PutChunkHdr(ChunkType type, unsigned length);
  void PutU32(unsigned value) { m_tokens.push_back(Token{value}); }
  // Doubles arrive narrowed to the nearest float.
  void PutF32(float value) { PutU32(std::bit_cast<uint32_t>(value)); }
  // One float word per element, in element order.
  template <class V>
  void PutVector(const V& v) {
    Token* t = grow(v.Dim());
    for (unsigned i = 0; i < v.Dim(); ++i) t[i].m_value = std::bit_cast<uint32_t>(narrow(v[i]));
  }
  // Float words row by row.
  template <class M>
  void PutMatrix(const M& m) {
    Token* t = grow(m.Dim1() * m.Dim2());
    for (unsigned i = 0; i < m.Dim1(); ++i)
      for (unsigned j = 0; j < m.Dim2(); ++j)
        *t++ = Token{std::bit_cast<uint32_t>(narrow(m(i, j)))};
  }
  // A finite double the narrowing turned into infinity, or a value not 0 it turned into 0, was
  // put since the last Clear: the stream does not hold what it was given. Infinity and NaN are
  // held as they are.
  bool HasUnkept() const { return m_has_unkept; }
  // The first such value.
  double GetUnkept() const { return m_unkept; }
  // A string chunk: length / 4 + 1 words, characters from bit 0 up, NUL padded. A null text is
  // the empty text; one longer than 262139 characters is cut there.
  void PutString(const char* text);
  // A data chunk: bits 32 to 47 of n in the length field, bits 0 to 31 in one word, the words.
  void PutData(const unsigned* data, unsigned long n);

  // Read position to the first token.
  void StartReading() const { m_pos = 0; }
  bool AtEOF() const { return m_pos >= m_tokens.size(); }
  // Throws `error` at the end of the tokens.
  void CheckEOF(Error error) const {
    if (AtEOF()) throw error;
  }
  // Words between the read position and the end.
  unsigned long WordsLeft() const { return m_tokens.size() - m_pos; }

  // The next word as a chunk header (type | length << 16); error 6 at the end.
  unsigned GetChunkHdr() const;
  // Reads a header; error 3 when its type is not `type`, 4 when its length is below `min_length`.
  unsigned GetChunkLength(ChunkType type, unsigned min_length) const;
  unsigned GetU32() const;  // error 8 at the end
  float GetF32() const;     // error 9 at the end
  // Error 9, before anything is read, when fewer words are left than elements.
  template <class V>
  void GetVector(V& v) const {
    const Token* t = take(v.Dim(), eF32Expected);
    for (unsigned i = 0; i < v.Dim(); ++i) v[i] = std::bit_cast<float>(t[i].m_value);
  }
  template <class M>
  void GetMatrix(M& m) const {
    const Token* t = take(m.Dim1() * m.Dim2(), eF32Expected);
    for (unsigned i = 0; i < m.Dim1(); ++i)
      for (unsigned j = 0; j < m.Dim2(); ++j) m(i, j) = std::bit_cast<float>((t++)->m_value);
  }
  // Advances n words; error 10 when that passes the end (nothing for n = 0).
  void Skip(unsigned long n) const;
  // A string chunk: the text inside the stream (valid while the tokens are unchanged). Error 10
  // when its words pass the end or its last word holds no NUL (a length of 0 included).
  const char* GetString() const;
  // A data chunk: n and the first of its n words inside the stream; error 10 when they pass the
  // end.
  const unsigned* GetData(unsigned long& n) const;

 private:
  Token* grow(unsigned long n);
  float narrow(double v) {
    const float f = static_cast<float>(v);
    if (!m_has_unkept && std::isfinite(v) && (std::isinf(f) || (f == 0.0f && v != 0.0))) {
      m_has_unkept = true;
      m_unkept = v;
    }
    return f;
  }
  // The next n words, or `error` with nothing read when fewer are left.
  const Token* take(unsigned long n, Error error) const;

  std::vector<Token> m_tokens;
  mutable unsigned long m_pos = 0;
  bool m_has_unkept = false;
  double m_unkept = 0.0;
};
