#pragma once

#include <filesystem>
#include <string>

#include "scan/journal/restore_file.hpp"
#include "scan/journal/run_journal.hpp"

namespace fenwyrd {

// What became of the temporary name a line written ahead announced.
struct AnnouncedTemporary {
  enum class Outcome {
    absent,   // renamed over its path as planned, or never made
    outside,  // the name or the kept file lies outside the run's folder or behind a link: not looked at
    removed,  // a further link of the recorded kept file, which its own path still names
    left,     // something else now: left as it is, reason tells why
  };
  Outcome outcome = Outcome::absent;
  std::filesystem::path path;  // beside the entry's path
  std::string reason;
};

// Removes the temporary name an entry written ahead announced when it is still a link of the
// recorded kept file (same device and file identity) and the kept path still names that file,
// so that no content goes with it; anything else is left. Both are reached through folders.
// Throws FileSystemError.
AnnouncedTemporary remove_announced_temporary(const JournalEntry& entry, const RestoreFolders& folders);

// The log's line for a removed or left name.
std::string announced_temporary_line(const AnnouncedTemporary& temporary);

}  // namespace fenwyrd
