/*
 * Holds a plan as plain data, groups of files sharing a digest, and declares the two functions
 * that settle a group's kept file and the other files' outcomes.
 */
#pragma once

// Stand-in for the engine's plan until it is merged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scan/platform/file_system.hpp"
#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

struct PlannedFile {
  std::filesystem::path path;
  FileStatus status;
  bool link = false;
  DuplicateOutcome outcome = DuplicateOutcome::would_link;
};

// kept is an index into files, so choosing another file leaves the scan order alone.
struct PlannedGroup {
  std::string digest;
  std::uint64_t size = 0;
  std::vector<PlannedFile> files;  // scan order
  std::size_t kept = 0;
};

struct Plan {
  std::string folder;
  std::vector<PlannedGroup> groups;
};

enum class KeepRule { first, oldest, newest, shortest_path };

struct KeepRules {
  KeepRule keep = KeepRule::first;
  std::vector<std::filesystem::path> prefer;
};

void choose_kept(PlannedGroup& group, const KeepRules& rules);
void set_kept(PlannedGroup& group, std::size_t kept);

}  // namespace fenwyrd
