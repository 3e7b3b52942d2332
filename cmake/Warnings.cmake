# Warnings and sanitizers for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(QUILLBEAT_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()
if(QUILLBEAT_SANITIZE)
  add_compile_options(-fsanitize=${QUILLBEAT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QUILLBEAT_SANITIZE})
endif()
