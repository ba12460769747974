# Paints the icon files afresh and compares them, byte for byte, with the
# committed ones. Run by ctest (icons_reproducible) with PAINTER, COMMITTED,
# OUTPUT and FILES defined.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${PAINTER} ${OUTPUT} RESULT_VARIABLE painted)
if(NOT painted EQUAL 0)
  message(FATAL_ERROR "paint_icon failed: ${painted}")
endif()
set(differing "")
foreach(name IN LISTS FILES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${COMMITTED}/${name}
                  RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    list(APPEND differing ${name})
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "The painter no longer reproduces the committed icons: ${differing} differ "
                      "(painted into ${OUTPUT}). If the picture was changed on purpose, run `ninja icons` "
                      "and commit the result.")
endif()
message(STATUS "All ${FILES} reproduced byte for byte")
