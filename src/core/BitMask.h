#pragma once

// One 32-bit word of flag bits. Classes that carry option or state flags derive from it.
class BitMask {
 public:
  constexpr BitMask(unsigned int word = 0) : m_word(word) {}

  bool operator==(const BitMask& other) const { return m_word == other.m_word; }

  unsigned int GetBitMask() const { return m_word; }
  void SetBitMask(unsigned int word) { m_word = word; }
  void SetBitMask(const BitMask& other) { m_word = other.m_word; }
  void Clear() { m_word = 0; }

  // True when any bit of m is set.
  bool GetBitMaskValue(unsigned int m) const { return (m_word & m) != 0; }
  // Sets (on) or clears (off) every bit of m.
  void SetBitMaskValue(unsigned int m, bool on) {
    if (on)
      m_word |= m;
    else
      m_word &= ~m;
  }
  void Toggle(unsigned int m) { m_word ^= m; }

  // Counts the field formed by the (possibly separated) bits of m up by one, lowest mask bit
  // fastest, wrapping to zero; bits outside m keep their values.
  void IncrementToggle(unsigned int m) {
    // Subtracting m adds its two's complement: the carry runs through the bits outside m.
    const unsigned int v = ((m_word & m) - m) & m;
    m_word = (m_word & ~m) | v;
  }

 protected:
  // The word itself, for classes that read and change it with atomic operations.
  const unsigned int& Word() const { return m_word; }
  unsigned int& Word() { return m_word; }

 private:
  unsigned int m_word;
};
