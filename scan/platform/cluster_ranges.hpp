#pragma once

#include <cstdint>
#include <vector>

namespace fenwyrd {

// One call's share of cloning a file by its clusters: the same offset in both files.
struct ClusterRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ClusterRange&, const ClusterRange&) = default;
};

// The largest range one call of Windows' extent duplication is given: the system takes less than
// 4 GiB a call, and this is a whole number of clusters of any size it uses.
inline constexpr std::uint64_t CLONE_PIECE = std::uint64_t{1} << 30;

// The ranges that clone a file of size bytes on a volume of the cluster size given: each starts
// on a cluster, and each but the last is a whole number of clusters of at most piece bytes; the
// last ends at the file's end rounded up to a whole cluster, as the system requires. None for an
// empty file or a cluster size of 0, or a piece that is not a whole number of clusters.
std::vector<ClusterRange> cluster_ranges(std::uint64_t size, std::uint64_t cluster_size,
                                         std::uint64_t piece = CLONE_PIECE);

}  // namespace fenwyrd
