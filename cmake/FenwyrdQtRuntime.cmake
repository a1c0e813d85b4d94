# Included by the folders whose programs link Qt. With mingw-w64, Qt's DLLs use the shared C++
# runtime (libstdc++-6.dll and the rest): these programs link that same runtime instead of the
# static one of the other programs, so one process holds one C++ runtime.
if(MINGW)
  string(REGEX REPLACE "(^| )-static( |$)" " " CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
endif()
