# The distribution's hardening flags, as Debian builds its own packages with them
# (dpkg-buildflags with hardening=+all): _FORTIFY_SOURCE's checked string and
# memory functions, the stack protector, format-string errors, relocations made
# read-only at start (-z relro -z now) and a position-independent program. The
# package is made from this build, so the program has them in every build that
# can become one; the sanitizer and fuzzing builds, which never become a
# package, leave them out (the sanitizers check those calls themselves).
option(QUELLMARCH_HARDENING "Build with the distribution's hardening flags (dpkg-buildflags, hardening=+all)" ON)

# Builds <program> and every library of the project's own that it is made of
# with the flags: what is shipped. The test programs, which are not, keep the
# project's usual flags (fortified write() would, for one, refuse a test's
# deliberately ignored result).
function(quellmarch_harden program)
  if(NOT QUELLMARCH_HARDENING_COMPILE_OPTIONS AND NOT QUELLMARCH_HARDENING_LINK_OPTIONS)
    return()
  endif()
  set(pending ${program})
  set(seen)
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    else()
      target_compile_options(${target} PRIVATE ${QUELLMARCH_HARDENING_COMPILE_OPTIONS})
      get_target_property(libraries ${target} LINK_LIBRARIES)
    endif()
    if(libraries)
      list(APPEND pending ${libraries})
    endif()
  endwhile()
  target_link_options(${program} PRIVATE ${QUELLMARCH_HARDENING_LINK_OPTIONS})
endfunction()

set(QUELLMARCH_HARDENING_COMPILE_OPTIONS)
set(QUELLMARCH_HARDENING_LINK_OPTIONS)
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
set(hardening_compile_options)
foreach(flag IN LISTS hardening_cppflags)
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    list(APPEND hardening_compile_options "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANGUAGE:C,CXX>>:${flag}>")
  else()
    list(APPEND hardening_compile_options "$<$<COMPILE_LANGUAGE:C,CXX>:${flag}>")
  endif()
endforeach()
foreach(flag IN LISTS hardening_cflags)
  list(APPEND hardening_compile_options "$<$<COMPILE_LANGUAGE:C>:${flag}>")
endforeach()
foreach(flag IN LISTS hardening_cxxflags)
  list(APPEND hardening_compile_options "$<$<COMPILE_LANGUAGE:CXX>:${flag}>")
endforeach()
set(QUELLMARCH_HARDENING_COMPILE_OPTIONS ${hardening_compile_options})
set(QUELLMARCH_HARDENING_LINK_OPTIONS ${hardening_ldflags})
