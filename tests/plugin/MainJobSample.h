#pragma once

// The generated sample the bundled main job's script runs on in the tests, and that script with
// its closing cut off, for tests that go on where a user would after the solve.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "program/HostScript.h"
#include "synth/SyntheticSequence.h"

// The sample's settings: 16 frames of 320x240, file indices from `first`.
inline SyntheticSequence::Options main_job_sample_options(int first = 1) {
  SyntheticSequence::Options options;
  options.width = 320;
  options.height = 240;
  options.frames = 16;
  options.first_file_index = first;
  options.threads = 2;
  return options;
}

// Writes the sample to folder/sample, makes the empty folders out and undistorted the job writes
// to, and defines the script's IMAGE, OUT and UNDIST.
inline ::testing::AssertionResult write_main_job_sample(const SyntheticSequence& sample,
                                                        const sequence_files::Folder& folder,
                                                        host::HostScript& runner) {
  std::string error;
  if (!sample.Write(folder.Path("sample"), "frame", error))
    return ::testing::AssertionFailure() << error;
  std::filesystem::create_directories(folder.Path("undistorted"));
  std::filesystem::create_directories(folder.Path("out"));
  const int first = sample.GetOptions().first_file_index;
  runner.Define("IMAGE", folder.Path("sample/") + SyntheticSequence::FileName("frame", first));
  runner.Define("OUT", folder.Path("out"));
  runner.Define("UNDIST", folder.Path("undistorted"));
  return ::testing::AssertionSuccess();
}

// The same for a sample made here, for tests that need no ground truth.
inline ::testing::AssertionResult write_main_job_sample(const sequence_files::Folder& folder,
                                                        host::HostScript& runner, int first = 1) {
  return write_main_job_sample(SyntheticSequence(main_job_sample_options(first)), folder, runner);
}

// The bundled script's lines and the index of its closing (the last "answer yes").
inline ::testing::AssertionResult read_main_job_script(std::vector<std::string>& lines,
                                                       std::size_t& closing) {
  std::ifstream file(CAMSOLV_MAIN_JOB_SCRIPT);
  lines.clear();
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  const auto it = std::find(lines.rbegin(), lines.rend(), "answer yes");
  if (it == lines.rend()) return ::testing::AssertionFailure() << "no closing in the job script";
  closing = static_cast<std::size_t>(lines.rend() - it) - 1;
  return ::testing::AssertionSuccess();
}

// The bundled script up to its closing followed by extra, and its closing lines.
inline ::testing::AssertionResult split_main_job(const std::string& extra, std::string& script,
                                                 std::string& closing_lines) {
  std::vector<std::string> lines;
  std::size_t closing = 0;
  if (::testing::AssertionResult r = read_main_job_script(lines, closing); !r) return r;
  script.clear();
  closing_lines.clear();
  for (std::size_t i = 0; i < lines.size(); ++i)
    (i < closing ? script : closing_lines) += lines[i] + "\n";
  script += extra;
  return ::testing::AssertionSuccess();
}
