#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"

// Two grey pictures written as PGM files and served to a manager's frames through its image
// cache, so a correlator reads them as a tracking pass does. The files go when the pair does.
class GreyFramePair {
 public:
  GreyFramePair(const char* name, int width, int height,
                const std::vector<unsigned char> (&pixels)[2]) {
    SharedPtr<ImageList> list;
    list.AllocNew();
    for (int i = 0; i < 2; ++i) {
      m_paths[i] = std::string("/tmp/camsolv_") + name + "_" + std::to_string(getpid()) + "_" +
                   std::to_string(i) + ".pgm";
      FILE* f = std::fopen(m_paths[i].c_str(), "wb");
      std::fprintf(f, "P5\n%d %d\n255\n", width, height);
      std::fwrite(pixels[i].data(), 1, pixels[i].size(), f);
      std::fclose(f);
      list->AddImage(m_paths[i].c_str(), i);
      m_frames[i].AllocNew(&m_manager);
      m_frames[i]->SetIndex(i);
      m_frames[i]->SetFileName(m_paths[i].c_str());
      m_frames[i]->GetCameraRef().SetImageSize(width, height);
    }
    m_manager.GetImageCache().SetImageList(list, -1, -1);
  }
  ~GreyFramePair() {
    for (const std::string& path : m_paths) std::remove(path.c_str());
  }
  GreyFramePair(const GreyFramePair&) = delete;
  GreyFramePair& operator=(const GreyFramePair&) = delete;

  FeatureImage& Frame(int i) const { return *m_frames[i]; }

 private:
  std::string m_paths[2];
  CameraTrackingManager m_manager;
  SharedPtr<FeatureImage> m_frames[2];
};
