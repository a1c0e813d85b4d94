#pragma once

#include <filesystem>
#include <string>

#include "scan/journal/run_journal.hpp"

namespace fenwyrd {

// What became of the temporary name a line written ahead announced.
struct AnnouncedTemporary {
  enum class Outcome {
    absent,   // renamed over its path as planned, or never made
    removed,  // a further link of the recorded kept file, which its own path still names
    left,     // something else now: left as it is, reason tells why
  };
  Outcome outcome = Outcome::absent;
  std::filesystem::path path;  // beside the entry's path
  std::string reason;
};

// Removes the temporary name an entry written ahead announced when it is still a link of the
// recorded kept file (same device and file identity) and the kept path still names that file,
// so that no content goes with it; anything else is left. Throws FileSystemError.
AnnouncedTemporary remove_announced_temporary(const JournalEntry& entry);

// The log's line for an outcome other than absent.
std::string announced_temporary_line(const AnnouncedTemporary& temporary);

}  // namespace fenwyrd
