/*
 * Builds the output names for a frame range, asks about existing files and hands the range to a
 * worker thread that writes the images. StartSaving prepares lists, distortion copies and flags
 * before the thread exists, so the worker finds them complete. From then on the two threads share
 * atomics for break, status and count, plus a failure text under a lock. Each status goes through
 * Callback, which stores it and posts its address as an event. SavingFinished must follow a run
 * before the next can start.
 */
#include "plugin/SaveUndistImages.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/Thread.h"
#include "image/ImageList.h"
#include "image/RadialDistortionParameters.h"
#include "image/SaveRadDist.h"
#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace {
constexpr std::int32_t kTga = 2, kPng = 4;
}

SaveUndistImages::SaveUndistImages(MainDialog* dialog) : m_dialog(dialog) {}

SaveUndistImages::~SaveUndistImages() {
  // Join first: the worker holds a raw pointer to this object and uses both lists released below.
  StopAndJoin();
  m_output_list = SharedPtr<ImageList>();
  m_source_list = SharedPtr<ImageList>();
}

void SaveUndistImages::StartSaving(const CameraTrackingManager& tracker, const char* path_prefix,
                                   unsigned int format) {
  StartSaving(tracker, tracker.GetStartFrame(), tracker.GetEndFrame(), path_prefix, format);
}

void SaveUndistImages::StartSaving(const CameraTrackingManager& tracker, long start, long end,
                                   const char* path_prefix, unsigned int format) {
  // A worker that has ended but is not joined still counts, as the members set below are the ones
  // it reads.
  if (m_thread) return;
  const SharedPtr<ImageList> source = tracker.GetImageCache().GetImageList();
  // The end frame is inclusive: with 100 images, 99 is the highest accepted end.
  if (source.IsNull() || start < 0 || end < start || end >= source->GetNumberOfImages() ||
      !path_prefix) {
    logging::Message(logging::Warning,
                     "SaveUndistImages::StartSaving: frames %ld..%ld are not in the sequence",
                     start, end);
    return;
  }
  m_source_list = source;
  m_start_frame = static_cast<std::int32_t>(start);
  m_end_frame = static_cast<std::int32_t>(end);
  const char* extension = format == 1 ? "png" : "tga";
  m_image_type = format == 1 ? kPng : kTga;
  m_output_list = alloc_shared<ImageList>();

  bool overwrite_confirmed = false;
  // The 64 spare bytes cover the index (at most 11 characters), the dot, the extension and the
  // terminator.
  std::vector<char> name(std::strlen(path_prefix) + 64);
  for (long i = 0; i <= m_end_frame - m_start_frame; ++i) {
    // The number in the name is the source's file index, not the list position: a frame at
    // position 12 with file index 7 ends in 00007.
    const int idx = m_source_list->GetFileIndex(static_cast<unsigned long>(m_start_frame + i));
    std::snprintf(name.data(), name.size(), "%s%05d.%s", path_prefix, idx, extension);
    m_output_list->AddImage(name.data(), idx, -1, nullptr, 0);
    struct stat info;
    if (overwrite_confirmed || stat(name.data(), &info) != 0) continue;
    char question[512];
    std::snprintf(question, sizeof question, "File already \"%.256s\" exists\nContinue?",
                  name.data());
    if (!QuestionDialog(String(question))) return;
    overwrite_confirmed = true;
  }
  const auto& frames = tracker.GetFeatureImageList();
  // Sized to the tracker's whole list, so entry i belongs to frame i and not to the i-th frame of
  // the range; null frames keep default parameters.
  m_parameters.assign(frames.size(), RadialDistortionParameters());
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (!frames[i].IsNull()) frames[i]->GetCamera().GetRadialDistortionParameters(&m_parameters[i]);
  // Reset before the thread starts, or a break left from an earlier stop would still be set for
  // this run.
  m_break.store(false);
  m_status.store(eIdle);
  m_written.store(0);
  m_worker_failure.clear();  // no worker runs now
  {
    std::lock_guard<std::mutex> lock(m_failure_lock);
    m_failure.clear();
  }
  m_thread = js::CreateThread(ExecuteRDThread, this, 0);
  // Without a worker no status would come, and the unjoined run would block every later start.
  if (!m_thread) Callback(this, eFailed);
}

void SaveUndistImages::SavingFinished() {
  if (m_thread) js::CleanupThread(m_thread);
  m_thread = nullptr;
  // Stored after the join, so that a last status from the worker cannot overwrite it.
  m_status.store(eJoined);
}

void SaveUndistImages::StopAndJoin() {
  if (!m_thread) return;
  // Without the break, the join would wait for the whole remaining range.
  SetBreak();
  SavingFinished();
}

const char* SaveUndistImages::GetCurrentFilename() const {
  if (m_output_list.IsNull() || m_output_list->GetNumberOfImages() == 0) return nullptr;
  // The frame after those written is the one being written; after the last, the last.
  const long last = m_output_list->GetNumberOfImages() - 1;
  // With 10 files, a count of 0 gives name 0, and a count of 10 is held at name 9.
  const long written = m_written.load();
  return m_output_list->GetName(static_cast<unsigned long>(written < last ? written : last));
}

long SaveUndistImages::GetFrameCount() const {
  return m_output_list.IsNull() ? 0 : static_cast<long>(m_output_list->GetNumberOfImages());
}

std::int32_t SaveUndistImages::ReadStatus(const void* payload) {
  // This is the status at the time of reading, which may be later than the one that posted the
  // event.
  return static_cast<const std::atomic<std::int32_t>*>(payload)->load();
}

void* SaveUndistImages::ExecuteRDThread(void* writer) {
  auto* self = static_cast<SaveUndistImages*>(writer);
  const uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetGlobal().GetCTracker();
  if (!tracker) {
    // Report the failure so that the dialog joins this thread.
    Callback(self, eFailed);
    return nullptr;
  }
  SaveRadDist::RadMapImageSequence(tracker->GetImageCache(), self->m_output_list,
                                   self->m_source_list, self->m_start_frame, self->m_end_frame,
                                   self->m_parameters, self->m_image_type, false, &self->m_break,
                                   Callback, self, &self->m_worker_failure, &self->m_written);
  return nullptr;
}

std::string SaveUndistImages::GetFailure() const {
  std::lock_guard<std::mutex> lock(m_failure_lock);
  return m_failure;
}

void SaveUndistImages::Callback(void* writer, long status) {
  auto* self = static_cast<SaveUndistImages*>(writer);
  if (status == eFailed) {
    std::lock_guard<std::mutex> lock(self->m_failure_lock);
    self->m_failure =
        self->m_worker_failure.empty() ? "the writer could not start" : self->m_worker_failure;
  }
  // Stored after the failure text, so a reader that sees eFailed also finds the reason.
  self->m_status.store(static_cast<std::int32_t>(status));
  SpecialEventAdd(ID_CAMSOLV, eSaveUndistStatus, reinterpret_cast<std::uintptr_t>(&self->m_status));
}
