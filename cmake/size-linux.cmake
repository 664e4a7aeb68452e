# The Linux program maps as little as it can: the C++ runtime linked in
# (only what the program uses, not all of libstdc++.so), and code and data
# that nothing uses dropped at link time. Resident memory is mostly the pages
# of mapped code, so this is memory, not only file size; so is the table of
# relocations that the loader reads at start-up, packed here (DT_RELR).
add_compile_options(-ffunction-sections -fdata-sections)
# The program's own code is built for size: nearly all of it runs once (start,
# wizard, configuration, the rare fault) and its pages cost memory, as the
# kernel maps code around every page touched. What each poll runs over the
# whole body (the document scan, the UTF-8 check, the view's counts) stays
# built for speed (OSTREL_HOT_SOURCES, set in CMakeLists.txt).
add_compile_options(-Os)
set(OSTREL_BUILD_HOT_FOR_SPEED ON)
add_link_options(LINKER:--gc-sections LINKER:-z,pack-relative-relocs -static-libstdc++ -static-libgcc)

# The program calls nothing in libm, yet the C++ driver names it, and parts
# of libstdc++.a that --gc-sections later drops still refer to it, so the
# linker would keep it needed and the loader would map and relocate it (some
# 300 KiB resident). The program is linked through the C driver instead, with
# the C++ runtime named here; should a live call into libm appear, the link
# fails with an undefined reference rather than loading it unasked.
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,-Bstatic -lstdc++ -Wl,-Bdynamic")
set(CMAKE_CXX_IMPLICIT_LINK_LIBRARIES "")  # what the C++ driver adds; only that link uses it
set(OSTREL_LINK_PROGRAM_AS_C ON)
