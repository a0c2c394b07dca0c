# Builds timefuncs.dll once more, from clean, in a scratch folder, and checks
# that it is byte for byte the DLL under test: neither the time nor the build
# folder gets into it.
#   cmake -DSOURCE=DIR -DSCRATCH=DIR -DGENERATOR=G -DTOOLCHAIN=FILE -DBUILD_TYPE=T -DDLL=FILE -P same_bytes.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target timefuncs --parallel 4
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DLL} ${SCRATCH}/timefuncs.dll RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${DLL} differs from a clean rebuild, kept in ${SCRATCH}/timefuncs.dll")
endif()
file(SIZE ${DLL} size)
message("${DLL}: a clean rebuild in ${SCRATCH} gives the same ${size} bytes")
file(REMOVE_RECURSE ${SCRATCH})
