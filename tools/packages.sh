# Debian packages the build needs, shared by the run and test commands.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libssl-dev nlohmann-json3-dev libgtest-dev googletest
                libsqlite3-dev qt6-base-dev libgl-dev qt6-translations-l10n fonts-noto-cjk python3)
