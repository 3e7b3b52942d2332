# The one place that says which test programs run beside the fetch servers
# (tests/support/with_fetch_server.sh), for the native build (tests/CMakeLists.txt) and the Windows
# build (windows/CMakeLists.txt) alike.
set(QUILLBEAT_FETCH_SERVER_TESTS fetcher_contract_test)

# Puts the servers' script before whatever already starts `target` (Wine, in the Windows build) when
# it is one of those tests, and writes what starts it to bin/launchers/{target} for ./run unit, which
# runs the programs as CTest does.
function(launch_beside_servers target)
  if(NOT target IN_LIST QUILLBEAT_FETCH_SERVER_TESTS)
    return()
  endif()
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  set(launcher ${PROJECT_SOURCE_DIR}/tests/support/with_fetch_server.sh)
  if(emulator)
    list(APPEND launcher ${emulator})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  list(JOIN launcher " " words)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bin/launchers/${target} CONTENT "${words}\n")
endfunction()
