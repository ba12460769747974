# Settings that every target of the project's own code shares: warnings as errors,
# and the sanitizers when asked for. Generated code and build tools use the same
# warnings but never the sanitizers.

# The fuzzing build (scripts/fuzz.sh): the fuzz targets alone, built with clang.
option(QUELLMARCH_FUZZ "Build the fuzz targets with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (clang only)" OFF)
if(QUELLMARCH_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUELLMARCH_FUZZ needs clang (libFuzzer); configure with CC=clang-14 CXX=clang++-14")
endif()
if(QUELLMARCH_FUZZ AND (QUELLMARCH_BUILD_GTK OR QUELLMARCH_SANITIZE OR QUELLMARCH_BUILD_BENCH))
  message(FATAL_ERROR "QUELLMARCH_FUZZ builds the fuzz targets alone: configure it with QUELLMARCH_BUILD_GTK=OFF, "
                      "QUELLMARCH_SANITIZE=OFF and QUELLMARCH_BUILD_BENCH=OFF")
endif()
function(quellmarch_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()

function(quellmarch_target target)
  quellmarch_warnings(${target})
  if(QUELLMARCH_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  # The fuzzing build: libFuzzer's coverage feedback and the same two sanitizers.
  if(QUELLMARCH_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Source locations relative to the project's root: a fatal message names
# "src/shell.cpp:66", not the folder the program was built in, and neither the
# messages (__FILE__, std::source_location) nor the debug information hold that
# folder, so that the same sources give the same program wherever they are. A
# build folder outside the root reads as build/, the folder scripts/build.sh uses.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE binary_dir_in_root)
if(NOT binary_dir_in_root)
  add_compile_options("-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/")
endif()
