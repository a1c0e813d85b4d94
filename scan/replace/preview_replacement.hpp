#pragma once

#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "scan/platform/file_system.hpp"
#include "scan/replace/duplicate_outcome.hpp"

namespace fenwyrd {

// Step 4 for one group in a preview: what a real run would decide, foreseen without changing
// anything.
class PreviewReplacement {
 public:
  // The kept file's volume tells how many links a file may have.
  explicit PreviewReplacement(const std::filesystem::path& kept);

  // What a real run would do now with the duplicate of done, whose status before was read, given
  // the kept file it would be linked to: the checks it makes before linking, a kept file too full
  // to take one more link (even a name of it needs a temporary one), and the link counts it would
  // meet. would_link sets before's link count to the one the real run would meet; link_limit
  // leaves handing the group to this duplicate to the caller, as a real run does.
  DuplicateOutcome foresee_link(DuplicateReplacement& done, const FileStatus& kept);

 private:
  // A preview changes no link count, so it keeps the counts a real run would have reached so far.
  std::uint64_t links_now(const FileStatus& status) const;
  std::uint64_t link_limit_;
  std::unordered_map<FileIdentity, std::uint64_t, FileIdentityHash> counts_;
};

}  // namespace fenwyrd
