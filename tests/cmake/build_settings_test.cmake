# The test-only build settings: a Release configure refuses them, a test build writes them into
# build_config.h, and the macOS program paths are ordinary settings that a Release build keeps; and the
# code-signing certificate, which comes with its password file or not at all.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P build_settings_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
set(failures 0)
set(case_number 0)

# One fresh configure with BUILD_TYPE and the settings after the named arguments. EXPECTED is
# "refused: MESSAGE" (the configure fails with MESSAGE) or "header: LINE|LINE|..." (it succeeds and the
# generated build_config.h holds every LINE).
function(configure_case name build_type expected)
  math(EXPR number "${case_number} + 1")
  set(case_number ${number} PARENT_SCOPE)
  set(dir "${WORK_DIR}/${number}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${dir}" -G "${GENERATOR}" -DCMAKE_BUILD_TYPE=${build_type}
            -DQUILLBEAT_BUILD_APP=OFF -DQUILLBEAT_BUILD_TESTS=OFF -DQUILLBEAT_BUILD_BENCH=OFF ${ARGN}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  set(problem "")
  if(expected MATCHES "^refused: (.*)$")
    string(FIND "${errors}" "${CMAKE_MATCH_1}" at)
    if(status EQUAL 0 OR at EQUAL -1)
      set(problem "expected the configure to fail with \"${CMAKE_MATCH_1}\"; status ${status}, errors: ${errors}")
    endif()
  elseif(NOT status EQUAL 0)
    set(problem "the configure failed: ${errors}")
  else()
    file(READ "${dir}/generated/core/build_config.h" header)
    string(REGEX REPLACE "^header: " "" lines "${expected}")
    string(REPLACE "|" ";" lines "${lines}")
    foreach(line IN LISTS lines)
      string(FIND "${header}" "${line}" at)
      if(at EQUAL -1)
        string(APPEND problem "build_config.h lacks ${line}. ")
      endif()
    endforeach()
  endif()
  if(problem)
    message(SEND_ERROR "${name}: ${problem}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

configure_case("the OS word in Release" Release
  "refused: QUILLBEAT_TARGET_OS is for test builds; a Release build uses the build target's words"
  -DQUILLBEAT_TARGET_OS=macos)
configure_case("the processor word in Release" Release
  "refused: QUILLBEAT_TARGET_ARCH is for test builds; a Release build uses the build target's words"
  -DQUILLBEAT_TARGET_ARCH=x86_64)
configure_case("automation in Release" Release
  "refused: QUILLBEAT_AUTOMATION is for test builds; a Release build never allows automation"
  -DQUILLBEAT_AUTOMATION=ON)
configure_case("a word with a space" RelWithDebInfo
  "refused: QUILLBEAT_TARGET_OS must be one lower-case word such as macos or x86_64, or empty"
  "-DQUILLBEAT_TARGET_OS=Mac OS")
configure_case("a word with a capital" RelWithDebInfo
  "refused: QUILLBEAT_TARGET_ARCH must be one lower-case word such as macos or x86_64, or empty"
  -DQUILLBEAT_TARGET_ARCH=X86_64)
configure_case("a test build posing as a Mac" RelWithDebInfo
  "header: kTargetOs = R\"qbcfg(macos)qbcfg\"|kTargetArch = R\"qbcfg(x86_64)qbcfg\"|kPlutil = R\"qbcfg(/opt/standins/plutil)qbcfg\"|kHdiutil = R\"qbcfg(/opt/standins/hdiutil)qbcfg\"|kDitto = R\"qbcfg(/opt/standins/ditto)qbcfg\"|kWindowTitle = R\"qbcfg(A demo)qbcfg\""
  -DQUILLBEAT_TARGET_OS=macos -DQUILLBEAT_TARGET_ARCH=x86_64 -DQUILLBEAT_PLUTIL=/opt/standins/plutil
  -DQUILLBEAT_HDIUTIL=/opt/standins/hdiutil -DQUILLBEAT_DITTO=/opt/standins/ditto "-DQUILLBEAT_WINDOW_TITLE=A demo")
configure_case("a Release build with a program path of its own" Release
  "header: kTargetOs = R\"qbcfg()qbcfg\"|kTargetArch = R\"qbcfg()qbcfg\"|kPlutil = R\"qbcfg(/opt/standins/plutil)qbcfg\"|kHdiutil = R\"qbcfg(/usr/bin/hdiutil)qbcfg\"|kDitto = R\"qbcfg(/usr/bin/ditto)qbcfg\"|kWindowTitle = R\"qbcfg(Quillbeat)qbcfg\""
  -DQUILLBEAT_PLUTIL=/opt/standins/plutil)
configure_case("a signing certificate without its password file" Release
  "refused: QUILLBEAT_SIGNING_PKCS12 is set without QUILLBEAT_SIGNING_PASSWORD_FILE"
  -DQUILLBEAT_SIGNING_PKCS12=/secure/signer.p12)
configure_case("a password file without its certificate" Release
  "refused: QUILLBEAT_SIGNING_PASSWORD_FILE is set without QUILLBEAT_SIGNING_PKCS12"
  -DQUILLBEAT_SIGNING_PASSWORD_FILE=/secure/signer.password)

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of the build-settings cases failed")
endif()
