if(CMAKE_CROSSCOMPILING)
  # Debian's GoogleTest libraries are for the build machine: build it from its source for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# What the tests' support does differently from one system to the other lives in
# tests/support/platform/, one source per system.
if(WIN32)
  set(FENWYRD_TEST_SYSTEM win32)
else()
  set(FENWYRD_TEST_SYSTEM posix)
endif()
set(FENWYRD_TEST_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support)
add_library(fenwyrd_test_main STATIC
  ${FENWYRD_TEST_SUPPORT}/test_main.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/account_home_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/environment_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/folder_link_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/link_count_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/symbolic_link_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/system_status_${FENWYRD_TEST_SYSTEM}.cpp
  ${FENWYRD_TEST_SUPPORT}/platform/this_system_${FENWYRD_TEST_SYSTEM}.cpp
)
target_link_libraries(fenwyrd_test_main PUBLIC GTest::gtest PRIVATE fenwyrd_warnings)
target_include_directories(fenwyrd_test_main PUBLIC ${PROJECT_SOURCE_DIR})
if(WIN32)
  # tests/support/platform/account_home_win32.cpp asks for the user's profile.
  target_link_libraries(fenwyrd_test_main PUBLIC userenv)
endif()

# The one way a test executable is registered:
#   fenwyrd_add_test(name SOURCES ... LIBS ... [SLOW pattern...])
# Every test process gets a fresh temporary home folder from tests/support/test_main.cpp. Tests
# whose names match a SLOW pattern (GoogleTest's filter syntax: Suite.Name, Suite.*) carry the
# CTest label "slow", so that `ctest -LE slow` is a quick loop; plain `ctest` runs them all.
# The time limits only end a test that hangs: a slow test takes minutes on a loaded machine or
# under a sanitizer, and is given far longer than that.
set(FENWYRD_TEST_TIMEOUT 300)
set(FENWYRD_SLOW_TEST_TIMEOUT 1800)
function(fenwyrd_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SLOW" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE fenwyrd_test_main fenwyrd_warnings ${ARG_LIBS})
  if(NOT ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${FENWYRD_TEST_TIMEOUT})
    return()
  endif()
  # Labels are set per discovered test: the executable is listed twice, the slow names apart
  # from the others, and every test keeps its own name.
  list(JOIN ARG_SLOW ":" slow_names)
  gtest_discover_tests(${name} TEST_FILTER "-${slow_names}" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${FENWYRD_TEST_TIMEOUT})
  gtest_discover_tests(${name} TEST_FILTER "${slow_names}" DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${FENWYRD_SLOW_TEST_TIMEOUT} LABELS slow)
endfunction()
