# Builds timefuncs.dll alone in another build type, from clean, in a scratch
# folder, and checks it with check_dll.py: without optimisation the
# compilers call library functions (memset, _allmul, __divdi3, ...) that
# the DLL has nowhere to take from, and such a call fails the link.
#   cmake -DSOURCE=DIR -DSCRATCH=DIR -DGENERATOR=G -DTOOLCHAIN=FILE -DBUILD_TYPE=T
#         -DPYTHON=EXE -DOBJDUMP=EXE -DVERSION=V -DGUARD_CF=ON|OFF -P build_type.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${SCRATCH} --target timefuncs --parallel 2
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "timefuncs.dll does not build as ${BUILD_TYPE}:\n${output}")
endif()
set(options "")
if(GUARD_CF)
  list(APPEND options --guard-cf)
endif()
# The size limit is the optimised builds'.
if(BUILD_TYPE STREQUAL "Debug")
  list(APPEND options --no-size-limit)
endif()
execute_process(
  COMMAND ${PYTHON} ${SOURCE}/tests/win32/check_dll.py ${options} ${OBJDUMP} ${SCRATCH}/timefuncs.dll ${VERSION}
          ${SCRATCH}/hostkit/generated/hostkit.def
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "timefuncs.dll built as ${BUILD_TYPE} fails its checks, kept in ${SCRATCH}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
