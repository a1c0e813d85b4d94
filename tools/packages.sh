# Debian packages the build needs, shared by the run and test commands.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libssl-dev nlohmann-json3-dev libgtest-dev googletest
                libsqlite3-dev qt6-base-dev libgl-dev qt6-translations-l10n fonts-noto-cjk python3)
# File systems the tests make on loop-mounted images (block sharing on XFS and btrfs), and an
# exFAT image mounted through FUSE, as USB drives and memory cards are met.
TEST_PACKAGES=(xfsprogs btrfs-progs exfatprogs exfat-fuse)
