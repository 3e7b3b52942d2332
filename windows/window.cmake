# The Windows window, quillbeat.exe, on WebView2: built when QUILLBEAT_WEBVIEW2_SDK names the SDK's
# build/native folder, which scripts/windows-stage.sh restores from NuGet (windows/webview2-sdk.csproj).
# The program loads the SDK's WebView2Loader.dll, copied beside it: the SDK's static loader is built
# for Microsoft's C++ runtime (its security cookies, thread-safe statics and control-flow guard),
# which mingw-w64 does not provide.
set(QUILLBEAT_WEBVIEW2_SDK "" CACHE PATH "The WebView2 SDK's build/native folder; empty builds no window")
# The page packer the native build builds (tools/pack_ui), which packs the window's page files as they
# are (--stored).
set(QUILLBEAT_PACK_UI "" CACHE FILEPATH "The native quillbeat-pack-ui, for the window's page files")
if(NOT QUILLBEAT_WEBVIEW2_SDK)
  message(STATUS "No WebView2 SDK: the Windows window (quillbeat.exe) is not built")
  return()
endif()
if(NOT EXISTS "${QUILLBEAT_PACK_UI}")
  message(FATAL_ERROR "The window needs QUILLBEAT_PACK_UI, the native quillbeat-pack-ui (scripts/windows-stage.sh builds it)")
endif()
if(NOT EXISTS ${QUILLBEAT_WEBVIEW2_SDK}/include/WebView2.h OR NOT EXISTS ${QUILLBEAT_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "${QUILLBEAT_WEBVIEW2_SDK} is not the WebView2 SDK's build/native folder")
endif()

# WebView2.h names <EventToken.h>, which mingw-w64 spells in lower case.
set(webview2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
find_file(QUILLBEAT_EVENTTOKEN_HEADER eventtoken.h REQUIRED)
file(MAKE_DIRECTORY ${webview2_shim})
if(NOT EXISTS ${webview2_shim}/EventToken.h)
  file(CREATE_LINK ${QUILLBEAT_EVENTTOKEN_HEADER} ${webview2_shim}/EventToken.h SYMBOLIC COPY_ON_ERROR)
endif()

set(webview2_loader ${CMAKE_BINARY_DIR}/bin/WebView2Loader.dll)
add_custom_command(OUTPUT ${webview2_loader}
  COMMAND ${CMAKE_COMMAND} -E copy ${QUILLBEAT_WEBVIEW2_SDK}/x64/WebView2Loader.dll ${webview2_loader}
  DEPENDS ${QUILLBEAT_WEBVIEW2_SDK}/x64/WebView2Loader.dll
  COMMENT "WebView2Loader.dll beside the window program"
  VERBATIM)
add_custom_target(webview2_loader ALL DEPENDS ${webview2_loader})

add_library(quillbeat_webview2_sdk INTERFACE)
target_include_directories(quillbeat_webview2_sdk SYSTEM INTERFACE ${QUILLBEAT_WEBVIEW2_SDK}/include ${webview2_shim})
# The programs link the SDK's loader; the glue tests link the stand-in's instead.
add_library(quillbeat_webview2_loader INTERFACE)
target_link_libraries(quillbeat_webview2_loader INTERFACE ${QUILLBEAT_WEBVIEW2_SDK}/x64/WebView2Loader.dll.lib)
add_dependencies(quillbeat_webview2_loader webview2_loader)

# The WebView2 host, on the portable library (the page server, the bridge's texts).
add_library(quillbeat_window_host STATIC ${PROJECT_SOURCE_DIR}/src/lib/host/host_webview2.cpp)
target_link_libraries(quillbeat_window_host PUBLIC quillbeat_windows PRIVATE quillbeat_webview2_sdk shlwapi shell32 ole32 user32)
target_compile_definitions(quillbeat_window_host PRIVATE QUILLBEAT_AUTOMATION=$<BOOL:${QUILLBEAT_AUTOMATION}>)

# The window program's resources (windres): the icon, the manifest and the version, 0.3.1.0.
enable_language(RC)
set(QUILLBEAT_FILE_VERSION ${PROJECT_VERSION}.0)
string(REPLACE "." "," QUILLBEAT_VERSION_COMMAS ${QUILLBEAT_FILE_VERSION})
set(QUILLBEAT_ICON ${PROJECT_SOURCE_DIR}/icons/quillbeat.ico)
set(QUILLBEAT_MANIFEST ${CMAKE_BINARY_DIR}/generated/quillbeat.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/quillbeat.manifest ${QUILLBEAT_MANIFEST} @ONLY)
set(window_resources ${CMAKE_BINARY_DIR}/generated/quillbeat.rc)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/quillbeat.rc.in ${window_resources} @ONLY)
set_source_files_properties(${window_resources} PROPERTIES OBJECT_DEPENDS "${QUILLBEAT_ICON};${QUILLBEAT_MANIFEST}")

# The host under Wine: a window program on the host with a stand-in back end (window_probe), and the
# tests that start it and read its windows back.
add_executable(window_probe ${PROJECT_SOURCE_DIR}/tests/windows/window/window_probe.cpp ${window_resources})
target_link_libraries(window_probe PRIVATE quillbeat_window_host quillbeat_webview2_loader)
target_link_options(window_probe PRIVATE -mwindows)
set_target_properties(window_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fixtures)
add_dependencies(window_probe webview2_loader_fixtures)
add_custom_target(webview2_loader_fixtures ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QUILLBEAT_WEBVIEW2_SDK}/x64/WebView2Loader.dll
          ${CMAKE_BINARY_DIR}/bin/fixtures/WebView2Loader.dll
  COMMENT "The SDK's WebView2Loader.dll beside the window probe")
add_executable(window_host_test ${PROJECT_SOURCE_DIR}/tests/windows/window/window_host_test.cpp)
target_include_directories(window_host_test PRIVATE ${tests_dir})
target_link_libraries(window_host_test PRIVATE quillbeat_windows GTest::gtest_main user32 version)
add_dependencies(window_host_test window_probe quillbeat)

# The glue against a stand-in web view: a test build of WebView2Loader.dll (tests/windows/window/standin)
# whose objects implement the SDK's interfaces the host uses, beside the glue test in bin/standin/.
set(standin_dir ${tests_dir}/windows/window/standin)
set(standin_interfaces ICoreWebView2Settings6 ICoreWebView2_4 ICoreWebView2Controller4 ICoreWebView2Environment
    ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse ICoreWebView2WebResourceRequestedEventArgs
    ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
    ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2DownloadStartingEventArgs
    ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2PermissionRequestedEventArgs
    ICoreWebView2ProcessFailedEventArgs)
set(standin_generated ${CMAKE_BINARY_DIR}/generated/standin/unimplemented.h)
add_custom_command(OUTPUT ${standin_generated}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${QUILLBEAT_WEBVIEW2_SDK}/include/WebView2.h -DOUT=${standin_generated}
          "-DINTERFACES=${standin_interfaces}" -P ${standin_dir}/unimplemented.cmake
  DEPENDS ${standin_dir}/unimplemented.cmake ${QUILLBEAT_WEBVIEW2_SDK}/include/WebView2.h
  COMMENT "The stand-in web view's unimplemented interfaces, from the SDK's WebView2.h"
  VERBATIM)
add_library(webview2_standin SHARED ${standin_dir}/standin.cpp ${standin_generated})
target_include_directories(webview2_standin PRIVATE ${CMAKE_BINARY_DIR}/generated/standin)
target_link_libraries(webview2_standin PRIVATE quillbeat_webview2_sdk ole32 user32)
set_target_properties(webview2_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/standin)
add_executable(glue_test ${tests_dir}/windows/window/glue_test.cpp)
target_include_directories(glue_test PRIVATE ${tests_dir}/windows)
target_link_libraries(glue_test PRIVATE quillbeat_window_host quillbeat_webview2_sdk webview2_standin GTest::gtest_main)
set_target_properties(glue_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/standin)

# quillbeat.exe: the program (src/app/app_main.cpp) on the back end and the WebView2 host, a windowed
# program (no console), with its page files packed as they are, its resources, and the SDK's loader
# beside it.
include(${PROJECT_SOURCE_DIR}/cmake/PageFiles.cmake)
set(window_pack ${CMAKE_BINARY_DIR}/generated/app/page_pack.cpp)
set(icon_args)
foreach(icon IN LISTS icon_paths)
  list(APPEND icon_args --icon ${icon})
endforeach()
add_custom_command(OUTPUT ${window_pack}
  COMMAND ${QUILLBEAT_PACK_UI} --out ${window_pack} --root ${ui_dir} --stored --bridge-script ${bridge_script}
          ${icon_args} ${page_files}
  DEPENDS ${QUILLBEAT_PACK_UI} ${page_paths} ${bridge_script} ${icon_paths}
  COMMENT "Packing the page files, the bridge script and the icons as they are"
  VERBATIM)
include(${PROJECT_SOURCE_DIR}/cmake/ProgramSources.cmake)
add_executable(quillbeat ${QUILLBEAT_APP_SOURCES} ${window_pack} ${window_resources})
target_link_libraries(quillbeat PRIVATE quillbeat_window_host quillbeat_webview2_loader)
target_compile_definitions(quillbeat PRIVATE QUILLBEAT_AUTOMATION=$<BOOL:${QUILLBEAT_AUTOMATION}>)
target_link_options(quillbeat PRIVATE -mwindows)

# The page pack read back against the source tree.
add_executable(page_pack_test ${tests_dir}/windows/window/page_pack_test.cpp ${window_pack})
target_link_libraries(page_pack_test PRIVATE quillbeat_windows GTest::gtest_main)
target_compile_definitions(page_pack_test PRIVATE QUILLBEAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
