# The one place that says which test programs run beside the fetch servers
# (tests/support/with_fetch_server.sh), for the native build (tests/CMakeLists.txt) and the Windows
# build (windows/CMakeLists.txt) alike.
set(QUILLBEAT_FETCH_SERVER_TESTS fetcher_contract_test)
# The servers are a native program (tests/fixtures/fetch_servers.cpp): this build's own, or for the
# Windows build, whose programs run under Wine, the one a native build made (scripts/windows-stage.sh).
if(CMAKE_CROSSCOMPILING)
  set(QUILLBEAT_FETCH_SERVERS "" CACHE FILEPATH "The native fetch_servers the Windows fetch tests run beside")
  if(QUILLBEAT_FETCH_SERVERS STREQUAL "")
    message(FATAL_ERROR "The Windows tests need QUILLBEAT_FETCH_SERVERS, a native fetch_servers (scripts/windows-stage.sh builds it)")
  endif()
  set(fetch_servers ${QUILLBEAT_FETCH_SERVERS})
else()
  set(fetch_servers ${CMAKE_BINARY_DIR}/bin/fixtures/fetch_servers)
endif()

# Puts the servers' script before whatever already starts `target` (Wine, in the Windows build) when
# it is one of those tests, and writes what starts it to bin/launchers/{target} for ./run unit, which
# runs the programs as CTest does.
function(launch_beside_servers target)
  if(NOT target IN_LIST QUILLBEAT_FETCH_SERVER_TESTS)
    return()
  endif()
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  set(launcher ${PROJECT_SOURCE_DIR}/tests/support/with_fetch_server.sh ${fetch_servers})
  if(emulator)
    list(APPEND launcher ${emulator})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  list(JOIN launcher " " words)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/launchers/${target} CONTENT "${words}\n")
endfunction()
