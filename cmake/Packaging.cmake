# timefuncs-<version>-win32.zip with the DLL, README and LICENSE, packed as
# the devhost zip is, by pack_zip.py: the same sources give the same bytes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(timefuncs_zip ${CMAKE_BINARY_DIR}/timefuncs-${PROJECT_VERSION}-win32.zip)
set(timefuncs_stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
add_custom_command(OUTPUT ${timefuncs_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${timefuncs_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${timefuncs_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:timefuncs> ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/LICENSE ${timefuncs_stage}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/pack_zip.py ${timefuncs_zip} ${timefuncs_stage}
          timefuncs.dll README.md LICENSE
  DEPENDS timefuncs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/cmake/pack_zip.py
  COMMENT "Packing timefuncs-${PROJECT_VERSION}-win32.zip")
add_custom_target(timefuncs_zip ALL DEPENDS ${timefuncs_zip})
