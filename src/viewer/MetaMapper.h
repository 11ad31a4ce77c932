#pragma once

// A coordinate mapping from destination to source pixels, as the resamplers need it. The resamplers
// call Map from several worker threads at once, so an implementation must not change shared state
// in it. There is deliberately no virtual destructor: mappers live on the stack of their user.
class MetaMapper {
 public:
  MetaMapper() = default;

  // Stores in source_x, source_y the source position sampled for the destination position (x, y),
  // both in pixels. Any value is allowed; positions outside the source give the background.
  virtual void Map(double& source_x, double& source_y, double x, double y) const = 0;

 protected:
  MetaMapper(const MetaMapper&) = default;
  MetaMapper& operator=(const MetaMapper&) = default;
  ~MetaMapper() = default;
};
