# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(QUILLBEAT_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(QUILLBEAT_SANITIZE)
  add_compile_options(-fsanitize=${QUILLBEAT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUILLBEAT_SANITIZE})
endif()
# GCC 12 reports a false -Wrestrict inside std::string at -O3 (GCC bug 105329), and at -O3 takes the
# moved-from std::expected<os::OutputFile, std::string> in the download for a string freed at address -1
# (-Wfree-nonheap-object).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict> $<$<COMPILE_LANGUAGE:CXX>:-Wno-free-nonheap-object>)
endif()
