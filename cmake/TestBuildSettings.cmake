# Settings that only a test build may use, checked before anything else is configured: a Release build
# refuses them, so a program handed to people never lets WebDriver in and never poses as another computer.
foreach(word_setting QUILLBEAT_TARGET_OS QUILLBEAT_TARGET_ARCH)
  if(NOT ${word_setting} MATCHES "^[a-z0-9_]*$")
    message(FATAL_ERROR "${word_setting} must be one lower-case word such as macos or x86_64, or empty")
  endif()
endforeach()

if(CMAKE_BUILD_TYPE STREQUAL "Release")
  if(QUILLBEAT_AUTOMATION)
    message(FATAL_ERROR "QUILLBEAT_AUTOMATION is for test builds; a Release build never allows automation")
  endif()
  foreach(word_setting QUILLBEAT_TARGET_OS QUILLBEAT_TARGET_ARCH)
    if(NOT ${word_setting} STREQUAL "")
      message(FATAL_ERROR "${word_setting} is for test builds; a Release build uses the build target's words")
    endif()
  endforeach()
endif()
