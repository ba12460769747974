# The distribution's hardening flags, as Debian builds its own packages with them
# (dpkg-buildflags with hardening=+all): _FORTIFY_SOURCE's checked string and
# memory functions, the stack protector, format-string errors, relocations made
# read-only at start (-z relro -z now) and a position-independent program. The
# package is made from this build, so every build that can become one has them.
# The sanitizer and fuzzing builds, which never become a package, leave them out:
# the sanitizers check those calls themselves.
option(QUELLMARCH_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags, hardening=+all)" ON)
if(NOT QUELLMARCH_HARDENING OR QUELLMARCH_SANITIZE OR QUELLMARCH_FUZZ)
  return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags (package dpkg-dev) gives the hardening flags: install it "
                      "(scripts/install-deps.sh), or configure with -DQUELLMARCH_HARDENING=OFF")
endif()

# Only the hardening: the build type keeps its own optimisation and debug
# information, and the source paths are mapped by the project itself (Project.cmake).
function(quellmarch_buildflags variable output)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=CPPFLAGS --unset=CFLAGS --unset=CXXFLAGS --unset=LDFLAGS
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_${variable}_MAINT_STRIP=-g -O2"
            ${DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${output} ${flags} PARENT_SCOPE)
endfunction()
quellmarch_buildflags(CPPFLAGS hardening_cppflags)
quellmarch_buildflags(CFLAGS hardening_cflags)
quellmarch_buildflags(CXXFLAGS hardening_cxxflags)
quellmarch_buildflags(LDFLAGS hardening_ldflags)
list(JOIN hardening_cppflags " " shown_cppflags)
list(JOIN hardening_cxxflags " " shown_cxxflags)
list(JOIN hardening_ldflags " " shown_ldflags)
message(STATUS "Hardening: ${shown_cppflags} ${shown_cxxflags} ${shown_ldflags}")

# _FORTIFY_SOURCE needs an optimised build: glibc warns without one, which the
# warnings-as-errors would make fatal. A Debug build leaves it out.
foreach(flag IN LISTS hardening_cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options("$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:C,CXX>>:${flag}>")
  else()
    add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
  endif()
endforeach()
foreach(flag IN LISTS hardening_cflags)
  add_compile_options("$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()
foreach(flag IN LISTS hardening_cxxflags)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()
add_link_options(${hardening_ldflags})
