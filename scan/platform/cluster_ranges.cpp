#include "scan/platform/cluster_ranges.hpp"

#include <algorithm>

namespace fenwyrd {

std::vector<ClusterRange> cluster_ranges(std::uint64_t size, std::uint64_t cluster_size,
                                         std::uint64_t piece) {
  std::vector<ClusterRange> ranges;
  if (size == 0 || cluster_size == 0 || piece < cluster_size || piece % cluster_size != 0) return ranges;
  // Counted in clusters, so that a size near the top of the range cannot overflow when rounded.
  const std::uint64_t clusters = size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
  const std::uint64_t clusters_a_piece = piece / cluster_size;
  for (std::uint64_t first = 0; first < clusters; first += clusters_a_piece) {
    const std::uint64_t count = std::min(clusters_a_piece, clusters - first);
    ranges.push_back({first * cluster_size, count * cluster_size});
  }
  return ranges;
}

}  // namespace fenwyrd
