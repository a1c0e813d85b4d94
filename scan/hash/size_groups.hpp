#pragma once

// Step 2 of a run: the size prefilter.

#include <cstddef>
#include <filesystem>
#include <vector>

#include "scan/platform/file_system.hpp"
#include "scan/run_reporter.hpp"
#include "scan/walk/file_list.hpp"

namespace fenwyrd {

// A file that shares a prefilter key with another, with the status it had when compared.
struct Candidate {
  std::filesystem::path path;
  FileStatus status;
  FileIdentity folder;                           // of the folder the walk found it in
  VolumeLimit volume_limit = VolumeLimit::none;  // of that folder's volume
};

// Step 2's result: the candidates as indices into step 1's list, each with the status it had
// when compared, group by group in the order their keys were first met.
struct CandidateGroups {
  struct Member {
    std::size_t file;  // index into files
    FileStatus status;
  };
  const FileList* files = nullptr;
  std::vector<Member> members;
  std::vector<std::size_t> group_ends;  // one past each group's last member

  std::size_t candidate_count() const { return members.size(); }
  bool empty() const { return members.empty(); }
  Candidate candidate(std::size_t member) const {
    const std::size_t file = members[member].file;
    const std::size_t folder = files->folder_index(file);
    return {files->path(file), members[member].status, files->folder_identity(folder),
            files->folder_limit(folder)};
  }
};

// Step 2: group by size (and whole-second modification time), keeping groups of two or more.
// One progress update per file, in list order; a stop requested ends it at the next file, with
// the groups of the files sized so far.
CandidateGroups size_groups(const FileList& filepaths, bool compare_dates, RunReporter& reporter);

}  // namespace fenwyrd
