# OpenSSL for libcurl in the Linux build, as the static library ostrel_openssl
# that libcurl's users link after it (src/platform/linux/openssl_load.cpp).
#
# On x86-64 the program does not link OpenSSL: a router watched over http
# (the common case) would still have the loader relocate libcrypto and fault
# in its code, about 700 KiB of resident memory for a library never used.
# Each OpenSSL function that libcurl calls (src/platform/linux/
# openssl_symbols.txt, refreshed by scripts/openssl-symbols) becomes a
# trampoline here that jumps through a slot; every slot starts at a stub that
# keeps the call's arguments and has openssl_load.cpp dlopen Debian's
# libssl.so.3 and bind all slots before it goes on into the real function. A
# name missing from the list shows at link time as an undefined reference.
# Other processors link OpenSSL statically, its set-up put off through
# --wrap=OPENSSL_init_ssl.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(on_demand_default ON)
else()
  set(on_demand_default OFF)
endif()
option(OSTREL_OPENSSL_ON_DEMAND "Load libssl.so.3 at the first TLS connection instead of linking OpenSSL (x86-64 only)"
  ${on_demand_default})

add_library(ostrel_openssl STATIC src/platform/linux/openssl_load.cpp)
target_include_directories(ostrel_openssl PRIVATE src ${OPENSSL_INCLUDE_DIR})
# Nothing of it is exported: a dlopened libssl binds to libcrypto's own
# functions, never to the program's trampolines or stand-in of the same names.
set_target_properties(ostrel_openssl PROPERTIES CXX_VISIBILITY_PRESET hidden)
target_link_libraries(ostrel_openssl PUBLIC ${CMAKE_DL_LIBS} Threads::Threads)

if(OSTREL_OPENSSL_ON_DEMAND)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    message(FATAL_ERROR "OSTREL_OPENSSL_ON_DEMAND: the trampolines are x86-64 code")
  endif()
  enable_language(ASM)
  set(symbols_file "${PROJECT_SOURCE_DIR}/src/platform/linux/openssl_symbols.txt")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${symbols_file}")
  file(STRINGS "${symbols_file}" symbols)
  # curl's global set-up calls it at start: its stand-in is C++.
  list(REMOVE_ITEM symbols OPENSSL_init_ssl)

  set(slots "")
  set(names "")
  set(code "")
  set(index 0)
  foreach(name IN LISTS symbols)
    math(EXPR offset "${index} * 8")
    string(APPEND slots "\t.quad\t.Lstub_${index}\n")
    string(APPEND names "\t.asciz\t\"${name}\"\n")
    string(APPEND code
      "\t.globl\t${name}\n\t.hidden\t${name}\n\t.type\t${name}, @function\n"
      "${name}:\n\tjmp\t*ostrel_openssl_slots+${offset}(%rip)\n\t.size\t${name}, .-${name}\n"
      ".Lstub_${index}:\n\tmovl\t$${index}, %r11d\n\tjmp\tbind_and_go\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(trampolines "${CMAKE_BINARY_DIR}/openssl_trampolines.S")
  file(WRITE "${trampolines}.new" "\
/* Made by cmake/openssl-linux.cmake from src/platform/linux/openssl_symbols.txt. */
\t.section\t.note.GNU-stack,\"\",@progbits

/* One slot per function: its stub until bound, then the function in libssl. */
\t.data
\t.balign\t8
\t.globl\tostrel_openssl_slots
\t.hidden\tostrel_openssl_slots
ostrel_openssl_slots:
${slots}
/* The functions' names in the slots' order; an empty name ends the list. */
\t.section\t.rodata
\t.globl\tostrel_openssl_names
\t.hidden\tostrel_openssl_names
ostrel_openssl_names:
${names}\t.byte\t0

\t.text
${code}
/* Reached from a stub with the slot's index in r11: keeps the argument
   registers (rax holds a variadic call's count of vector registers), has
   ostrel_openssl_bind fill the slots and jumps to the function it returns,
   with the caller's arguments and return address as they came. */
\t.type\tbind_and_go, @function
bind_and_go:
\t.cfi_startproc
\tpushq\t%rbp
\t.cfi_def_cfa_offset 16
\t.cfi_offset %rbp, -16
\tmovq\t%rsp, %rbp
\t.cfi_def_cfa_register %rbp
\tsubq\t$192, %rsp
\tmovq\t%rdi, 0(%rsp)
\tmovq\t%rsi, 8(%rsp)
\tmovq\t%rdx, 16(%rsp)
\tmovq\t%rcx, 24(%rsp)
\tmovq\t%r8, 32(%rsp)
\tmovq\t%r9, 40(%rsp)
\tmovq\t%rax, 48(%rsp)
\tmovdqu\t%xmm0, 64(%rsp)
\tmovdqu\t%xmm1, 80(%rsp)
\tmovdqu\t%xmm2, 96(%rsp)
\tmovdqu\t%xmm3, 112(%rsp)
\tmovdqu\t%xmm4, 128(%rsp)
\tmovdqu\t%xmm5, 144(%rsp)
\tmovdqu\t%xmm6, 160(%rsp)
\tmovdqu\t%xmm7, 176(%rsp)
\tmovl\t%r11d, %edi
\tcall\tostrel_openssl_bind
\tmovq\t%rax, %r11
\tmovq\t0(%rsp), %rdi
\tmovq\t8(%rsp), %rsi
\tmovq\t16(%rsp), %rdx
\tmovq\t24(%rsp), %rcx
\tmovq\t32(%rsp), %r8
\tmovq\t40(%rsp), %r9
\tmovq\t48(%rsp), %rax
\tmovdqu\t64(%rsp), %xmm0
\tmovdqu\t80(%rsp), %xmm1
\tmovdqu\t96(%rsp), %xmm2
\tmovdqu\t112(%rsp), %xmm3
\tmovdqu\t128(%rsp), %xmm4
\tmovdqu\t144(%rsp), %xmm5
\tmovdqu\t160(%rsp), %xmm6
\tmovdqu\t176(%rsp), %xmm7
\tleave
\t.cfi_def_cfa %rsp, 8
\tjmp\t*%r11
\t.cfi_endproc
\t.size\tbind_and_go, .-bind_and_go
")
  file(COPY_FILE "${trampolines}.new" "${trampolines}" ONLY_IF_DIFFERENT)
  file(REMOVE "${trampolines}.new")
  target_sources(ostrel_openssl PRIVATE "${trampolines}")
  target_compile_definitions(ostrel_openssl PRIVATE OSTREL_OPENSSL_ON_DEMAND)
else()
  target_link_libraries(ostrel_openssl PUBLIC OpenSSL::SSL OpenSSL::Crypto)
  target_link_options(ostrel_openssl INTERFACE "LINKER:--wrap=OPENSSL_init_ssl")
endif()
