# timefuncs_dll_flags: the flags for code that runs inside the host's process:
# no exceptions or RTTI, and SSE2 arithmetic so a division is the plain IEEE
# quotient whatever the x87 precision the host left set. Linked for ASLR and
# DEP, marked as having no SEH handlers (it installs none), and with a zero
# timestamp, so that the same sources give the same bytes. The optimisation
# is the build type's.
add_library(timefuncs_dll_flags INTERFACE)
target_compile_options(timefuncs_dll_flags INTERFACE
  -fno-exceptions -fno-rtti -msse2 -mfpmath=sse)
target_link_options(timefuncs_dll_flags INTERFACE
  -static-libgcc -static-libstdc++
  -Wl,--dynamicbase,--nxcompat,--no-seh,--no-insert-timestamp -s)
