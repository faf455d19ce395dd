# Cross-compiles for Linux on another CPU with Debian's cross compilers:
#   cmake -S . -B build/cross-aarch64 --toolchain cmake/linux-cross.cmake \
#     -DTAGDROP_TARGET=aarch64-linux-gnu -DTAGDROP_TARGET_ROOT=<libacl unpacked>
# TAGDROP_TARGET is the compilers' prefix (aarch64-linux-gnu, s390x-linux-gnu,
# i686-linux-gnu ...); TAGDROP_TARGET_ROOT holds what Debian's libacl1 and
# libacl1-dev packages of that CPU unpack (scripts/test-cross fetches them).
# Built programs run under qemu-user with the cross C library
# (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the unit tests there; a
# 32-bit x86 build runs on an x86-64 host itself where its kernel runs
# 32-bit programs, else under qemu-i386 too.
set(CMAKE_SYSTEM_NAME Linux)
# A test project of a check sees no -D of the command line: the values go
# to it through this process's environment.
foreach(name TAGDROP_TARGET TAGDROP_TARGET_ROOT)
  if(${name})
    set(ENV{${name}} "${${name}}")
  else()
    set(${name} "$ENV{${name}}")
  endif()
endforeach()
if(NOT TAGDROP_TARGET)
  message(FATAL_ERROR "linux-cross.cmake: give -DTAGDROP_TARGET=<cross compilers' prefix>")
endif()
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${TAGDROP_TARGET}")
set(CMAKE_C_COMPILER ${TAGDROP_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${TAGDROP_TARGET}-g++)

# Debian's names: its architecture (for dpkg-buildflags), the directory of
# its libraries, and qemu's name of the CPU.
set(tagdrop_cpus i686 aarch64 s390x x86_64 arm powerpc64le)
set(tagdrop_deb_arches i386 arm64 s390x amd64 armhf ppc64el)
set(tagdrop_qemu_cpus i386 aarch64 s390x x86_64 arm ppc64le)
list(FIND tagdrop_cpus "${CMAKE_SYSTEM_PROCESSOR}" at)
if(at LESS 0)
  message(FATAL_ERROR "linux-cross.cmake: no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
list(GET tagdrop_deb_arches ${at} TAGDROP_DEB_HOST_ARCH)
list(GET tagdrop_qemu_cpus ${at} tagdrop_qemu_cpu)
string(REGEX REPLACE "^i686" "i386" tagdrop_multiarch "${TAGDROP_TARGET}")

set(CMAKE_FIND_ROOT_PATH /usr/${TAGDROP_TARGET} ${TAGDROP_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_LIBRARY_PATH /usr/lib/${tagdrop_multiarch})
if(TAGDROP_TARGET_ROOT)
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${TAGDROP_TARGET_ROOT}/usr/include")
endif()

set(tagdrop_libraries ${TAGDROP_TARGET_ROOT}/usr/lib/${tagdrop_multiarch})
# The cross C library's directory comes first: otherwise its loader takes
# the libraries named in this machine's own cache (/etc/ld.so.cache), and
# a 32-bit x86 one finds the C library of Debian's libc6-i386 there, of
# another release than the loader, whose fork then never returns in the
# child.
set(tagdrop_library_path /usr/${TAGDROP_TARGET}/lib:${tagdrop_libraries})
set(tagdrop_loader /usr/${TAGDROP_TARGET}/lib/ld-linux.so.2)
set(tagdrop_runs_itself FALSE)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686" AND EXISTS ${tagdrop_loader})
  # Whether this kernel runs 32-bit x86 programs is found by running one,
  # the loader itself: a kernel built without that support refuses it.
  execute_process(COMMAND ${tagdrop_loader} --help RESULT_VARIABLE tagdrop_loader_status
                  OUTPUT_QUIET ERROR_QUIET)
  if(tagdrop_loader_status EQUAL 0)
    set(tagdrop_runs_itself TRUE)
  endif()
endif()
if(tagdrop_runs_itself)
  # Through the cross C library's loader, no emulator.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${tagdrop_loader} --library-path ${tagdrop_library_path})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${tagdrop_qemu_cpu} -L /usr/${TAGDROP_TARGET} -E
      LD_LIBRARY_PATH=${tagdrop_library_path})
endif()
