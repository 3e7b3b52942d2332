# The program's sources, chosen once for the build's platform, for the native build (src/core,
# src/lib) and the Windows cross build (windows/CMakeLists.txt) alike:
#   QUILLBEAT_CORE_SOURCES  every source of the core's folders (QUILLBEAT_CORE_FOLDERS) but the other
#                           platform's: on Windows the *_windows files, the digests and Ed25519 on CNG
#                           and libgcrypt, and the WinHTTP fetcher; elsewhere the *_posix files, the
#                           digests and Ed25519 on libcrypto, and libcurl's fetcher and transfer engine.
#   QUILLBEAT_LIB_SOURCES   every source of the application's folders (QUILLBEAT_LIB_FOLDERS) but the
#                           hosts, which each build adds on its own, and the other platform's page
#                           unpacking: packed as they are on Windows (no Brotli decoder there), Brotli
#                           elsewhere.
set(QUILLBEAT_CORE_SOURCES)
foreach(folder IN LISTS QUILLBEAT_CORE_FOLDERS)
  file(GLOB folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/core/${folder}/*.cpp)
  list(APPEND QUILLBEAT_CORE_SOURCES ${folder_sources})
endforeach()
set(QUILLBEAT_LIB_SOURCES)
foreach(folder IN LISTS QUILLBEAT_LIB_FOLDERS)
  file(GLOB folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/lib/${folder}/*.cpp)
  list(APPEND QUILLBEAT_LIB_SOURCES ${folder_sources})
endforeach()
list(FILTER QUILLBEAT_LIB_SOURCES EXCLUDE REGEX "/host/host_[a-z0-9]*\\.cpp$")

if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  list(FILTER QUILLBEAT_CORE_SOURCES EXCLUDE REGEX "/os/[a-z_]*_posix\\.cpp$|/trust/[a-z0-9_]*_openssl\\.cpp$")
  list(FILTER QUILLBEAT_CORE_SOURCES EXCLUDE REGEX "/net/curl_[a-z_]*\\.cpp$")
  list(FILTER QUILLBEAT_LIB_SOURCES EXCLUDE REGEX "/host/page_unpack_brotli\\.cpp$")
else()
  list(FILTER QUILLBEAT_CORE_SOURCES EXCLUDE REGEX "/os/[a-z_]*_windows\\.cpp$|/trust/[a-z0-9_]*_(bcrypt|gcrypt)\\.cpp$")
  list(FILTER QUILLBEAT_CORE_SOURCES EXCLUDE REGEX "/net/winhttp_[a-z_]*\\.cpp$")
  list(FILTER QUILLBEAT_LIB_SOURCES EXCLUDE REGEX "/host/page_unpack_stored\\.cpp$")
endif()
