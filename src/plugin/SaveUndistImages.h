#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "image/RadialDistortionParameters.h"

class CameraTrackingManager;
class ImageList;
class MainDialog;

// Writes the tracker's frame range with each frame's lens distortion removed, on a worker thread of
// its own. Names, questions and start run on the GUI thread; the worker reports its status through
// the host event eSaveUndistStatus, whose payload is the address of the status. The dialog joins
// the worker when the status is above 100.
class SaveUndistImages {
 public:
  // Worker statuses besides the percentages 1 .. 100.
  enum Status : std::int32_t { eIdle = 0, eEnded = 101, eFailed = 102, eJoined = 103 };

  explicit SaveUndistImages(MainDialog* dialog);
  SaveUndistImages(const SaveUndistImages&) = delete;
  SaveUndistImages& operator=(const SaveUndistImages&) = delete;
  // Stops and joins a worker that still runs.
  virtual ~SaveUndistImages();

  // Names the outputs "<path_prefix><file index, 5 digits>.<tga|png>" (format 1 PNG, others TGA)
  // for the tracker's range, asks once before overwriting, and starts the worker. Does nothing
  // while a worker is not joined, or when the user declines.
  void StartSaving(const CameraTrackingManager& tracker, const char* path_prefix,
                   unsigned int format);
  // The same for frames start..end (list indices of the tracker's image list); a range outside the
  // list is refused with a warning.
  void StartSaving(const CameraTrackingManager& tracker, long start, long end,
                   const char* path_prefix, unsigned int format);
  // Asks the worker to stop; it ends with status 101 after at most one more frame.
  void SetBreak() { m_break.store(true); }
  // Waits for the worker and forgets it; status 103.
  void SavingFinished();
  // SetBreak and SavingFinished, for shut-down.
  void StopAndJoin();
  // The output name of the frame being written (the last one once all are written), or null
  // without names.
  const char* GetCurrentFilename() const;

  bool HasThread() const { return m_thread != nullptr; }
  // The current or last run was asked to stop.
  bool IsBreakRequested() const { return m_break.load(); }
  // Frames of the current or last run: written so far, and all it was to write.
  long GetWrittenCount() const { return m_written.load(); }
  long GetFrameCount() const;
  // The last run failed (GetFailure says why).
  bool HasFailed() const { return !GetFailure().empty(); }
  std::int32_t GetStatus() const { return m_status.load(); }
  int GetImageType() const { return m_image_type; }
  const SharedPtr<ImageList>& GetOutputList() const { return m_output_list; }
  // Why the last run failed (status 102): the frame, its file and the reason; empty otherwise.
  std::string GetFailure() const;
  // The status that an event's payload points to.
  static std::int32_t ReadStatus(const void* payload);

  // The worker's entry and its progress callback.
  static void* ExecuteRDThread(void* writer);
  static void Callback(void* writer, long status);

 private:
  MainDialog* m_dialog;  // not owned
  SharedPtr<ImageList> m_source_list;
  SharedPtr<ImageList> m_output_list;
  std::int32_t m_start_frame = 0;
  std::int32_t m_end_frame = 0;
  std::int32_t m_image_type = 0;  // 2 TGA, 4 PNG
  // Every frame's distortion, taken on the GUI thread: a tracking run may change the cameras
  // while the worker writes.
  std::vector<RadialDistortionParameters> m_parameters;
  std::atomic<std::int32_t> m_status{0};  // written by the worker
  std::atomic<bool> m_break{false};       // written by the GUI thread
  std::atomic<long> m_written{0};         // files written, stored by the worker before it reports
  void* m_thread = nullptr;
  std::string m_worker_failure;  // the worker's own, handed over by Callback
  mutable std::mutex m_failure_lock;
  std::string m_failure;  // under m_failure_lock
};
