# libcurl built statically from Debian's curl source (fetched by
# scripts/install-deps) with only what the status client uses: HTTP, HTTPS and
# proxies. The exe takes it with Schannel (cmake/curl-mingw.cmake), the Linux
# build with OpenSSL (cmake/curl-linux.cmake); both call ostrel_static_curl.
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

# Defines the imported target CURL::libcurl; the arguments are the TLS
# back end's own options for curl's CMake.
function(ostrel_static_curl)
  set(curl_prefix "${CMAKE_BINARY_DIR}/curl")
  set(curl_lib "${curl_prefix}/lib/libcurl.a")
  ExternalProject_Add(curl_build
    SOURCE_DIR "${OSTREL_CURL_SOURCE}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/curl-build"
    INSTALL_DIR "${curl_prefix}"
    CMAKE_ARGS
      ${ARGN}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib
      -DBUILD_SHARED_LIBS=OFF
      -DBUILD_CURL_EXE=OFF
      -DBUILD_TESTING=OFF
      -DHTTP_ONLY=ON
      -DCURL_USE_LIBPSL=OFF
      -DCURL_USE_LIBSSH2=OFF
      -DCURL_USE_GSSAPI=OFF
      -DUSE_LIBIDN2=OFF  # the URL reaches curl with its host already in ASCII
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
      -DPICKY_COMPILER=OFF
    BUILD_BYPRODUCTS "${curl_lib}"
    USES_TERMINAL_BUILD ON
  )
  file(MAKE_DIRECTORY "${curl_prefix}/include")

  add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION "${curl_lib}"
    INTERFACE_INCLUDE_DIRECTORIES "${curl_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  add_dependencies(CURL::libcurl curl_build)
endfunction()
