# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers, for std::thread),
# run under Wine:
#   cmake -S . -B build-windows -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
# tools/test-windows.sh installs what this needs, builds and runs the tests. With
# -DFENWYRD_QT_WINDOWS=<prefix> of tools/build-qt-windows.sh the window builds too.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FENWYRD_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FENWYRD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FENWYRD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FENWYRD_MINGW_TRIPLE}-windres)

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and packages for the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${FENWYRD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# nlohmann/json is header-only: use Debian's package files through a folder that holds nothing
# but those headers, since adding /usr/include itself would put glibc's headers in front of
# the target's.
if(NOT CMAKE_IN_TRY_COMPILE)
  set(FENWYRD_MINGW_HEADERS ${CMAKE_BINARY_DIR}/mingw-w64-headers)
  if(NOT EXISTS ${FENWYRD_MINGW_HEADERS}/include/nlohmann)
    file(MAKE_DIRECTORY ${FENWYRD_MINGW_HEADERS}/include ${FENWYRD_MINGW_HEADERS}/share/cmake)
    file(CREATE_LINK /usr/include/nlohmann ${FENWYRD_MINGW_HEADERS}/include/nlohmann SYMBOLIC)
    file(CREATE_LINK /usr/share/cmake/nlohmann_json ${FENWYRD_MINGW_HEADERS}/share/cmake/nlohmann_json
         SYMBOLIC)
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${FENWYRD_MINGW_HEADERS})

  # Qt for Windows, whose moc, rcc and uic are the build machine's own Qt of the same version.
  if(FENWYRD_QT_WINDOWS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${FENWYRD_QT_WINDOWS})
    set(QT_HOST_PATH /usr)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  endif()

  # Test programs run under Wine in a prefix of the build's own, never the user's ~/.wine.
  # tools/test-windows.sh starts the same prefix's wineserver before CTest.
  find_program(FENWYRD_WINE NAMES wine wine64 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${FENWYRD_WINE})
endif()

# Tests are listed when CTest runs (under Wine), not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
