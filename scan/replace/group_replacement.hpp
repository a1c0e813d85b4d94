#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scan/replace/deferred_release.hpp"
#include "scan/replace/duplicate_outcome.hpp"
#include "scan/replace/replace_duplicates.hpp"

namespace fenwyrd {

// What replacing one group did, worded and counted in group order by the consumer.
struct GroupReplacement {
  const DigestGroup* group = nullptr;
  std::optional<std::string> kept_error;  // the kept file could not be examined: nothing was done
  std::vector<DuplicateReplacement> duplicates;
};

// How a group's duplicates give up their storage, as decided for the kept file's volume.
enum class GroupMethod {
  link,
  share_blocks,
  sharing_unsupported,  // blocks were chosen and the volume cannot share them: nothing is done
};

// Keeps the group's first file and replaces each other file by a link to it, or shares its
// blocks with it; a preview decides the same and changes nothing. With a release, freed content
// is closed on its threads.
GroupReplacement replace_group(const DigestGroup& group, bool preview, DeferredRelease* release,
                               const LinkObserver& on_linked, GroupMethod method = GroupMethod::link);

}  // namespace fenwyrd
