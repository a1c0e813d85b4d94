#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

// The folders of the duplicates whose links wait for their rename, each held open until the
// renames are done. Bounded, so that a batch holds few descriptors: the folder of a duplicate
// that finds no room is opened again for its rename. Safe to share between threads.
class WaitingFolders {
 public:
  WaitingFolders() = default;
  ~WaitingFolders();
  WaitingFolders(const WaitingFolders&) = delete;
  WaitingFolders& operator=(const WaitingFolders&) = delete;

  // The folder at path, opened; held when it is the one of that identity and there is room.
  std::shared_ptr<const OpenFolder> open(const std::filesystem::path& path, const FileIdentity& identity,
                                         bool& held);

  static constexpr std::size_t MOST_HELD = 512;

 private:
  std::mutex mutex_;
  std::unordered_map<FileIdentity, std::shared_ptr<const OpenFolder>, FileIdentityHash> held_;
};

// A group replaced in two halves: the group's first file is kept, and each other file replaced
// by a link to it or shares its blocks with it; a preview decides the same and changes nothing.
// The first half makes every link of the group under its temporary name (each written ahead),
// the second, once those lines are on the disk (on_linked.before_renames), renames them over the
// duplicates and verifies them; with a release, freed content is closed on its threads. The
// links of many groups can thus wait for one flush.
struct PreparedGroup {
  PreparedGroup();
  ~PreparedGroup();
  PreparedGroup(PreparedGroup&&) noexcept;
  PreparedGroup& operator=(PreparedGroup&&) noexcept;

  GroupReplacement done;
  struct Waiting;
  std::unique_ptr<Waiting> waiting;  // what the second half needs; none once it is done
};

PreparedGroup prepare_group(const DigestGroup& group, bool preview, WaitingFolders& folders,
                            const LinkObserver& on_linked, GroupMethod method = GroupMethod::link);
// After on_linked.before_renames has returned, following the first half.
GroupReplacement finish_group(PreparedGroup& prepared, DeferredRelease* release,
                              const LinkObserver& on_linked);

}  // namespace fenwyrd
