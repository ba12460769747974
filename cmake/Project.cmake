# Settings that every target of the project's own code shares: warnings as errors,
# and the sanitizers when asked for. Generated code and build tools use the same
# warnings but never the sanitizers.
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
