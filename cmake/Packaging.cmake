# What the release packages take from the build (scripts/package-deb.sh, scripts/package-msi.sh): the
# program's identity and the signing settings in packaging/release.env, and for the native build
# the AppStream metainfo and the manual pages, installed with the programs.
# The day this version is released, moved on with the version in CMakeLists.txt.
set(QUILLBEAT_RELEASE_DATE "2027-01-04")
# Code signing of the Windows programs and installer (osslsigncode): a PKCS#12 file and a file holding
# its password, both or neither. Only the password file's name is kept; its contents are read by
# osslsigncode alone, never put on a command line or written to a log.
set(QUILLBEAT_SIGNING_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing certificate and key; empty signs nothing")
set(QUILLBEAT_SIGNING_PASSWORD_FILE "" CACHE FILEPATH "File holding the PKCS#12 file's password")
if((QUILLBEAT_SIGNING_PKCS12 STREQUAL "") AND NOT (QUILLBEAT_SIGNING_PASSWORD_FILE STREQUAL ""))
  message(FATAL_ERROR "QUILLBEAT_SIGNING_PASSWORD_FILE is set without QUILLBEAT_SIGNING_PKCS12")
endif()
if(NOT (QUILLBEAT_SIGNING_PKCS12 STREQUAL "") AND (QUILLBEAT_SIGNING_PASSWORD_FILE STREQUAL ""))
  message(FATAL_ERROR "QUILLBEAT_SIGNING_PKCS12 is set without QUILLBEAT_SIGNING_PASSWORD_FILE")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/release.env.in ${CMAKE_BINARY_DIR}/packaging/release.env @ONLY)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT QUILLBEAT_BUILD_APP)
  return()
endif()
include(GNUInstallDirs)
set(metainfo ${CMAKE_BINARY_DIR}/generated/${QUILLBEAT_IDENTIFIER}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quillbeat.metainfo.xml.in ${metainfo} @ONLY)
install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(page quillbeat.1 quillbeat-cli.1)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.in ${CMAKE_BINARY_DIR}/generated/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/generated/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
