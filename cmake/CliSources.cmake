# The sources of quillbeat-cli, for the native build (src/app) and the Windows build (windows/) alike.
set(QUILLBEAT_CLI_SOURCES
  ${PROJECT_SOURCE_DIR}/src/app/cli_main.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_arguments.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_list.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_progress.cpp
  ${PROJECT_SOURCE_DIR}/src/app/terminal_text.cpp)
