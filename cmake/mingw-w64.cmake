# Cross-compiles tagdrop.exe for Windows with Debian's mingw-w64:
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64.cmake
# 64-bit unless -DTAGDROP_WINDOWS_CPU=i686 asks for a 32-bit exe.
set(CMAKE_SYSTEM_NAME Windows)
# A test project of a check sees no -D of the command line: the CPU goes
# to it through this process's environment.
if(TAGDROP_WINDOWS_CPU)
  set(ENV{TAGDROP_WINDOWS_CPU} "${TAGDROP_WINDOWS_CPU}")
elseif(DEFINED ENV{TAGDROP_WINDOWS_CPU})
  set(TAGDROP_WINDOWS_CPU "$ENV{TAGDROP_WINDOWS_CPU}")
else()
  set(TAGDROP_WINDOWS_CPU x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TAGDROP_WINDOWS_CPU})

set(TAGDROP_MINGW ${TAGDROP_WINDOWS_CPU}-w64-mingw32)
# The win32 thread model: the program needs no threading library beside
# it. The unit tests give the posix model's compilers on the command line
# (GoogleTest needs std::mutex); GoogleTest asks for C too.
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_C_COMPILER ${TAGDROP_MINGW}-gcc-win32)
  set(CMAKE_CXX_COMPILER ${TAGDROP_MINGW}-g++-win32)
endif()
set(CMAKE_RC_COMPILER ${TAGDROP_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAGDROP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One exe that needs no DLL of the compiler's beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
