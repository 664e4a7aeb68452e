# The Linux program maps as little as it can: the C++ runtime linked in
# (only what the program uses, not all of libstdc++.so), and code and data
# that nothing uses dropped at link time. Resident memory is mostly the pages
# of mapped code, so this is memory, not only file size; so is the table of
# relocations that the loader reads at start-up, packed here (DT_RELR).
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(LINKER:--gc-sections LINKER:-z,pack-relative-relocs -static-libstdc++ -static-libgcc)
