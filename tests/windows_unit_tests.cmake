# Cross-compiled for Windows, only the unit tests of the Windows file layer
# are built (the rest need a POSIX host); they run under wine. GoogleTest
# is built here from the sources Debian's googletest package ships.
# Runs a program in the console and tells the console's attribute before
# and after it, for the end-to-end tests of Ctrl-C (tests/windows_test.cpp).
add_executable(console_attribute windows/console_attribute.cpp)
target_link_options(console_attribute PRIVATE -municode)

set(TAGDROP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for Windows")
if(NOT EXISTS ${TAGDROP_GTEST_SOURCE}/CMakeLists.txt)
  message(WARNING "No GoogleTest sources in ${TAGDROP_GTEST_SOURCE} (Debian's googletest "
                  "package): the Windows unit tests are left out")
  return()
endif()
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() {}" TAGDROP_HAS_STD_MUTEX)
if(NOT TAGDROP_HAS_STD_MUTEX)
  message(WARNING "GoogleTest needs std::mutex, which the win32 thread model's compiler lacks: "
                  "the Windows unit tests are left out (scripts/test-windows builds them with "
                  "the posix model's)")
  return()
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAGDROP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

add_executable(files_win32_tests ../src/app/files_win32_test.cpp)
target_link_libraries(files_win32_tests PRIVATE tagdrop_app GTest::gtest_main)
find_program(TAGDROP_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TAGDROP_WINE)
  set_target_properties(files_win32_tests PROPERTIES CROSSCOMPILING_EMULATOR ${TAGDROP_WINE})
endif()
add_test(NAME files_win32_tests COMMAND files_win32_tests)
