# libcurl for the exe: Debian's curl source (fetched by scripts/install-deps),
# built statically with Schannel and nothing else beyond HTTP(S) and proxies,
# small and with link-time optimisation like the program (cmake/size-mingw.cmake).
include(ExternalProject)

set(OSTREL_CURL_SOURCE "" CACHE PATH "Unpacked curl source tree (default: .cache/curl-src/curl-*)")
if(NOT OSTREL_CURL_SOURCE)
  file(GLOB curl_candidates LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/.cache/curl-src/curl-*")
  list(FILTER curl_candidates EXCLUDE REGEX "\\.(gz|xz|asc|dsc)$")
  list(SORT curl_candidates)
  list(POP_BACK curl_candidates OSTREL_CURL_SOURCE)
endif()
if(NOT EXISTS "${OSTREL_CURL_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "curl source not found; run scripts/install-deps")
endif()

set(curl_prefix "${CMAKE_BINARY_DIR}/curl")
set(curl_lib "${curl_prefix}/lib/libcurl.a")
ExternalProject_Add(curl_build
  SOURCE_DIR "${OSTREL_CURL_SOURCE}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/curl-build"
  INSTALL_DIR "${curl_prefix}"
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    "-DCMAKE_C_FLAGS_RELEASE=-Os -DNDEBUG -ffunction-sections -fdata-sections"
    -DCURL_LTO=${CMAKE_INTERPROCEDURAL_OPTIMIZATION}
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_CURL_EXE=OFF
    -DBUILD_TESTING=OFF
    -DHTTP_ONLY=ON
    -DCURL_USE_SCHANNEL=ON
    -DCURL_USE_OPENSSL=OFF
    -DCURL_WINDOWS_SSPI=ON
    -DCURL_USE_LIBPSL=OFF
    -DCURL_USE_LIBSSH2=OFF
    -DUSE_LIBIDN2=OFF
    -DUSE_WIN32_IDN=OFF
    -DCURL_ZLIB=OFF
    -DCURL_BROTLI=OFF
    -DCURL_ZSTD=OFF
    -DUSE_NGHTTP2=OFF
    -DENABLE_UNIX_SOCKETS=OFF
    -DCURL_DISABLE_COOKIES=ON
    -DCURL_DISABLE_ALTSVC=ON
    -DCURL_DISABLE_HSTS=ON
    -DCURL_DISABLE_NETRC=ON
    # Proxies ask for Basic authentication at most: curl offers no other
    # scheme unless told to.
    -DCURL_DISABLE_CRYPTO_AUTH=ON
    -DCURL_DISABLE_NTLM=ON
    -DCURL_DISABLE_DOH=ON
    -DCURL_DISABLE_GETOPTIONS=ON
    -DCURL_DISABLE_LIBCURL_OPTION=ON
    -DCURL_DISABLE_MIME=ON
    -DCURL_DISABLE_PARSEDATE=ON
    -DCURL_DISABLE_PROGRESS_METER=ON
    -DCURL_DISABLE_SHUFFLE_DNS=ON
    -DENABLE_MANUAL=OFF
    -DCURL_CA_BUNDLE=none
    -DCURL_CA_PATH=none
    -DPICKY_COMPILER=OFF
  BUILD_BYPRODUCTS "${curl_lib}"
  USES_TERMINAL_BUILD ON
)
file(MAKE_DIRECTORY "${curl_prefix}/include")

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${curl_lib}"
  INTERFACE_INCLUDE_DIRECTORIES "${curl_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32;iphlpapi")
add_dependencies(CURL::libcurl curl_build)
