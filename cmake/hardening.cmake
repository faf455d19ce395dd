# Debian's hardening flags for every optimised build of a POSIX target, so
# the tests run the binary as the package ships it: dpkg-buildflags with
# hardening=+all (stack protector strong, _FORTIFY_SOURCE, format checks,
# relro and immediate binding). Its -g and -O levels are left to the build
# type. Where dpkg-buildflags is missing (a distribution without dpkg),
# the same flags are given here. Stack-clash and control-flow protection
# come after them where the compiler has them: this dpkg's flags do not
# ask for them yet.
#
# TAGDROP_DEB_HOST_ARCH, set by a cross toolchain file, asks for the flags
# of that Debian architecture.

find_program(TAGDROP_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(TAGDROP_DPKG_BUILDFLAGS)

function(tagdrop_debian_flags kind out)
  set(environment DEB_BUILD_MAINT_OPTIONS=hardening=+all)
  if(TAGDROP_DEB_HOST_ARCH)
    list(APPEND environment DEB_HOST_ARCH=${TAGDROP_DEB_HOST_ARCH})
  endif()
  # -ffile-prefix-map maps the directory it runs in: the sources become ".".
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${TAGDROP_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g[0-9]*|-O[0-9s]?)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(TAGDROP_DPKG_BUILDFLAGS)
  tagdrop_debian_flags(CPPFLAGS tagdrop_cppflags)
  tagdrop_debian_flags(CXXFLAGS tagdrop_cxxflags)
  tagdrop_debian_flags(LDFLAGS tagdrop_ldflags)
  set(tagdrop_hardening_source "dpkg-buildflags")
else()
  set(tagdrop_cppflags -D_FORTIFY_SOURCE=2)
  set(tagdrop_cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
  set(tagdrop_ldflags -Wl,-z,relro -Wl,-z,now)
  set(tagdrop_hardening_source "built-in list (no dpkg-buildflags)")
endif()

include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection=full -mbranch-protection=standard)
  string(MAKE_C_IDENTIFIER "TAGDROP_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known} AND NOT flag IN_LIST tagdrop_cxxflags)
    list(APPEND tagdrop_cxxflags ${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE needs the optimiser: a Debug build goes without it.
set(tagdrop_optimised $<NOT:$<CONFIG:Debug>>)
add_compile_options("$<${tagdrop_optimised}:${tagdrop_cppflags};${tagdrop_cxxflags}>")
add_link_options("$<${tagdrop_optimised}:${tagdrop_ldflags}>")
message(STATUS "Hardening (${tagdrop_hardening_source}): ${tagdrop_cppflags} ${tagdrop_cxxflags} "
               "${tagdrop_ldflags}")
