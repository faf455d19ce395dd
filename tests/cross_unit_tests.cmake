# Cross-compiled for Linux on another CPU, the unit tests are built with
# GoogleTest from the sources Debian's googletest package ships, and ctest
# runs them under the toolchain's emulator (qemu-user). The tests of the
# whole program run in the native build, against this build's tagdrop
# (scripts/test-cross).
set(TAGDROP_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
if(NOT EXISTS ${TAGDROP_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TAGDROP_GTEST_SOURCE} (Debian's googletest package)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAGDROP_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

add_executable(unit_tests
  ../src/text/words_test.cpp
  ../src/console/key_decoder_test.cpp ../src/console/palette_test.cpp)
target_include_directories(unit_tests PRIVATE .)
target_link_libraries(unit_tests PRIVATE tagdrop_text tagdrop_keys GTest::gtest_main)
add_executable(console_tests ../src/console/console_test.cpp ../src/console/console.cpp fake_terminal.cpp)
target_include_directories(console_tests PRIVATE .)
target_link_libraries(console_tests PRIVATE tagdrop_text tagdrop_keys GTest::gtest_main)
add_executable(app_unit_tests
  ../src/app/line_pass_test.cpp ../src/app/failure_report_test.cpp ../src/app/content_digest_test.cpp
  ../src/app/files_posix_test.cpp ../src/app/any_case_posix_test.cpp)
target_link_libraries(app_unit_tests PRIVATE tagdrop_app GTest::gtest_main)
foreach(suite unit_tests console_tests app_unit_tests)
  add_test(NAME ${suite} COMMAND ${suite} --gtest_brief=1)
endforeach()
