# A small exe: optimised for size where speed does not matter, each function
# and datum in a section of its own so the linker drops what nothing uses, and
# link-time optimisation across the program and libcurl.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections)
# Off (-DOSTREL_LTO=OFF), the linker's map names the part each byte came from.
option(OSTREL_LTO "Link-time optimisation of the Release exe" ON)
if(OSTREL_LTO AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  set(CMAKE_POLICY_DEFAULT_CMP0069 NEW)  # for GoogleTest's older CMake files too
endif()
# The poll's own work, reading and decoding the body, stays fast.
set_source_files_properties(src/core/json_reader.cpp src/core/status_document.cpp
  src/core/status_document_scan.cpp src/core/charset.cpp src/core/text.cpp
  DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTIES COMPILE_OPTIONS -O2)
# mingw-w64's GCC 12 fails inside LTO on toml++'s parser (an internal
# compiler error), so the one file that holds it is compiled as usual.
set_source_files_properties(src/core/config_text.cpp
  DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTIES COMPILE_OPTIONS -fno-lto)
# GCC 12 for mingw-w64 also fails inside LTO when it splits the program into
# partitions; one partition is quick enough for a program this size.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
  add_link_options(-flto-partition=one)
endif()
