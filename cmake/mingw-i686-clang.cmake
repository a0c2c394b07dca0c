# Cross-build for 32-bit x86 Windows with Debian's clang, on MinGW-w64's
# headers and libraries and with the C++ library and libgcc of its GCC, which
# clang does not find by itself. GNU ld links, as for GCC.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triple i686-w64-mingw32)
set(CMAKE_SYSROOT /usr/${triple})
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_RC_COMPILER ${triple}-windres)
find_program(MINGW_DLLTOOL ${triple}-dlltool REQUIRED)
find_program(MINGW_OBJDUMP ${triple}-objdump REQUIRED)

# Asked of that GCC, so no version number is written down here.
find_program(MINGW_GXX ${triple}-g++ REQUIRED)
execute_process(COMMAND ${MINGW_GXX} -print-libgcc-file-name
  OUTPUT_VARIABLE mingw_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${MINGW_GXX} -print-file-name=include/c++
  OUTPUT_VARIABLE mingw_cxx_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS ${mingw_libgcc} OR NOT EXISTS ${mingw_cxx_include}/${triple}/bits/c++config.h)
  message(FATAL_ERROR "${MINGW_GXX} names no libgcc (${mingw_libgcc}) or libstdc++ headers (${mingw_cxx_include})")
endif()
get_filename_component(mingw_gcc_lib_dir ${mingw_libgcc} DIRECTORY)
# Here rather than in the flags, which a preset or user may set.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${mingw_cxx_include} ${mingw_cxx_include}/${triple} ${mingw_cxx_include}/backward)
# -B makes clang link that GCC's crtbegin.o, which registers the unwind
# tables with its libgcc: without it a C++ exception never finds its handler.
set(CMAKE_CXX_STANDARD_LIBRARIES "-B${mingw_gcc_lib_dir} -L${mingw_gcc_lib_dir}")
set(CMAKE_C_STANDARD_LIBRARIES "${CMAKE_CXX_STANDARD_LIBRARIES}")

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
