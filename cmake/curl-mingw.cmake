# libcurl for the exe: Schannel, small and with link-time optimisation like the
# program (cmake/size-mingw.cmake).
include(cmake/curl-static.cmake)
ostrel_static_curl(
  -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
  "-DCMAKE_C_FLAGS_RELEASE=-Os -DNDEBUG -ffunction-sections -fdata-sections"
  -DCURL_LTO=${CMAKE_INTERPROCEDURAL_OPTIMIZATION}
  -DCURL_USE_SCHANNEL=ON
  -DCURL_USE_OPENSSL=OFF
  -DCURL_WINDOWS_SSPI=ON
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none)
set_property(TARGET CURL::libcurl APPEND PROPERTY
  INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi)
