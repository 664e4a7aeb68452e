# libcurl for the Linux build, linked statically, so the program maps none of
# the many libraries that Debian's libcurl pulls in (HTTP/2, SSH, LDAP,
# Kerberos, ...). It is built with Debian's OpenSSL (libssl-dev) as its TLS;
# how the program takes OpenSSL itself is cmake/openssl-linux.cmake's part (on
# x86-64, libssl.so.3 loaded at the first TLS connection). Trusted
# certificates come from Debian's store.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
include(cmake/curl-static.cmake)
ostrel_static_curl(
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG -ffunction-sections -fdata-sections"
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCURL_USE_OPENSSL=ON
  -DOPENSSL_USE_STATIC_LIBS=TRUE
  -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt
  -DCURL_CA_PATH=/etc/ssl/certs)
include(cmake/openssl-linux.cmake)
set_property(TARGET CURL::libcurl APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES ostrel_openssl Threads::Threads)
