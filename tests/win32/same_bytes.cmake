# Builds TARGETS once more, from clean, in a scratch folder, and checks that
# each of FILES (paths in the build folder, comma-separated) is byte for byte
# the one under test in BUILT: neither the time nor the build folder gets
# into it.
#   cmake -DSOURCE=DIR -DSCRATCH=DIR -DGENERATOR=G -DTOOLCHAIN=FILE -DBUILD_TYPE=T -DTARGETS=T,...
#         -DBUILT=DIR -DFILES=F,... -P same_bytes.cmake
string(REPLACE "," ";" targets "${TARGETS}")
string(REPLACE "," ";" files "${FILES}")
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target ${targets} --parallel 4
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(name IN LISTS files)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT}/${name} ${SCRATCH}/${name}
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${BUILT}/${name} differs from a clean rebuild, kept in ${SCRATCH}/${name}")
  endif()
  file(SIZE ${BUILT}/${name} size)
  message("${BUILT}/${name}: a clean rebuild in ${SCRATCH} gives the same ${size} bytes")
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
