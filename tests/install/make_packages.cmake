# cmake -DCPACK=... -DCONFIG=.../CPackConfig.cmake -DOUTPUT=DIR -P make_packages.cmake
#
# Makes the Debian packages of the build into DIR, emptied first, as `cpack -G DEB` in the
# build folder makes them.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${CPACK} -G DEB --config ${CONFIG} -B ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc})")
endif()
