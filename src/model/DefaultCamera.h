#pragma once

// One row of the camera's film and video format table.
struct DefaultCamera {
  const char* name;
  double image_aspect;  // width over height of the picture as shown
  unsigned int width;   // pixels
  unsigned int height;
  double fps;

  // Width over height of one pixel.
  double GetPixelAspectRatio() const { return image_aspect * height / width; }
};
