# Cross-build for 32-bit x86 Windows in the MSVC ABI with Debian's clang-cl
# 14 and lld-link. There is no Windows SDK and no MSVC library here, so only
# what needs neither is built with it: timefuncs.dll and hostkit.lib (the
# top-level CMakeLists.txt has devhost built by MinGW-w64's GCC).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(triple i686-pc-windows-msvc)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER_TARGET ${triple})
set(CMAKE_LINKER lld-link)
set(CMAKE_AR llvm-lib)
set(CMAKE_RC_COMPILER llvm-rc)
# No C run-time to link a test program with: the compilers are tried on a
# static library instead, and no Windows import library is linked by default.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_STANDARD_LIBRARIES "")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
# The tests read the DLL with MinGW-w64's objdump.
find_program(MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
