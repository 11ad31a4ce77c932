#pragma once

// Base of objects with an optional name of their own (cameras, frames, 3-D points).
class Meta {
 public:
  // Keeps a heap copy of name; a null name leaves the object unnamed.
  explicit Meta(const char* name = nullptr);
  Meta(const Meta& other);
  Meta& operator=(const Meta& other);
  virtual ~Meta();

  // Replaces the name by a copy of name (null: no name). name may be the object's own name.
  void SetName(const char* name);
  // The stored name (not a copy), or null.
  const char* GetName() const { return m_name; }
  virtual const char* GetClassName() const;

 private:
  char* m_name;
};
