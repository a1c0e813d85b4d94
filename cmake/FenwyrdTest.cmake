if(CMAKE_CROSSCOMPILING)
  # Debian's GoogleTest libraries are for the build machine: build it from its source for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

add_library(fenwyrd_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(fenwyrd_test_main PUBLIC GTest::gtest PRIVATE fenwyrd_warnings)
target_include_directories(fenwyrd_test_main PUBLIC ${PROJECT_SOURCE_DIR})

# The one way a test executable is registered: fenwyrd_add_test(name SOURCES ... LIBS ...).
# Every test process gets a fresh temporary home folder from tests/support/test_main.cpp.
function(fenwyrd_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE fenwyrd_test_main fenwyrd_warnings ${ARG_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
