# timefuncs_dll_flags: the flags for code that runs inside the host's
# process. It needs no C or C++ run-time: no exceptions, RTTI or unwind
# tables, no library call (copies are the compiler's own stores) and no
# entry point, so the loader runs none of its code when it loads or frees
# the DLL. SSE2 arithmetic, so a division is the plain IEEE quotient
# whatever the x87 precision the host left set. Linked for ASLR and DEP,
# marked as having no SEH handlers (it installs none), and with a zero
# timestamp, so that the same sources give the same bytes. The optimisation
# is the build type's.
add_library(timefuncs_dll_flags INTERFACE)
if(MSVC)
  # /GS-: the security cookie's checks live in the C run-time. /guard:cf:
  # Control Flow Guard's table of valid call targets (host/load_config.c
  # hands it to the loader). /timestamp:0 rather than /Brepro, whose
  # timestamp is a hash of the file. No manifest: a DLL loaded by the host
  # has no use for one.
  target_compile_options(timefuncs_dll_flags INTERFACE /GS- /guard:cf /GR- /EHs-c- /arch:SSE2 /Zl)
  target_link_options(timefuncs_dll_flags INTERFACE
    /noentry /nodefaultlib /guard:cf /safeseh /dynamicbase /nxcompat /timestamp:0 /debug:none /manifest:no)
else()
  target_compile_options(timefuncs_dll_flags INTERFACE
    -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables -ffreestanding
    -msse2 -mfpmath=sse)
  target_link_options(timefuncs_dll_flags INTERFACE
    -nostdlib -Wl,--entry,0,--dynamicbase,--nxcompat,--no-seh,--no-insert-timestamp -s)
endif()
