#include <gtest/gtest.h>

#include "scan/platform/cluster_ranges.hpp"

namespace fenwyrd {
namespace {

constexpr std::uint64_t KIB = 1024, MIB = 1024 * KIB, GIB = 1024 * MIB;

TEST(ClusterRanges, WholeClustersTheLastRoundedUp) {
  struct Case {
    std::uint64_t size, cluster, piece;
    std::vector<ClusterRange> ranges;
  };
  const Case cases[] = {
      {0, 4 * KIB, CLONE_PIECE, {}},
      {1, 4 * KIB, CLONE_PIECE, {{0, 4 * KIB}}},
      {4 * KIB, 4 * KIB, CLONE_PIECE, {{0, 4 * KIB}}},
      {4 * KIB + 1, 4 * KIB, CLONE_PIECE, {{0, 8 * KIB}}},
      {10 * KIB, 4 * KIB, 8 * KIB, {{0, 8 * KIB}, {8 * KIB, 4 * KIB}}},
      {16 * KIB, 4 * KIB, 8 * KIB, {{0, 8 * KIB}, {8 * KIB, 8 * KIB}}},
      {3 * MIB, 64 * KIB, CLONE_PIECE, {{0, 3 * MIB}}},
      // A file past one piece: pieces of a gibibyte, the tail rounded to its 64 KiB cluster.
      {2 * GIB + 100, 64 * KIB, CLONE_PIECE, {{0, GIB}, {GIB, GIB}, {2 * GIB, 64 * KIB}}},
      // Near the top of the range, rounding up must not wrap around.
      {UINT64_MAX,
       4 * KIB,
       UINT64_MAX - (UINT64_MAX % (4 * KIB)),
       {{0, UINT64_MAX - (UINT64_MAX % (4 * KIB))}, {UINT64_MAX - (UINT64_MAX % (4 * KIB)), 4 * KIB}}},
      // Nothing that could not be one whole cluster a call.
      {10 * KIB, 0, CLONE_PIECE, {}},
      {10 * KIB, 4 * KIB, 6 * KIB, {}},
      {10 * KIB, 4 * KIB, 2 * KIB, {}},
  };
  for (const Case& c : cases) {
    const auto ranges = cluster_ranges(c.size, c.cluster, c.piece);
    EXPECT_EQ(ranges, c.ranges) << c.size << " " << c.cluster << " " << c.piece;
    for (const ClusterRange& range : ranges) {
      EXPECT_EQ(range.offset % c.cluster, 0u);
      EXPECT_EQ(range.length % c.cluster, 0u);
    }
  }
}

}  // namespace
}  // namespace fenwyrd
