# The sources of the two programs, for the native build (src/app) and the Windows build (windows/)
# alike: quillbeat-cli, and quillbeat without its host and its packed page files.
set(QUILLBEAT_CLI_SOURCES
  ${PROJECT_SOURCE_DIR}/src/app/cli_main.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_answer.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_arguments.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_installed.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_list.cpp
  ${PROJECT_SOURCE_DIR}/src/app/cli_progress.cpp
  ${PROJECT_SOURCE_DIR}/src/app/terminal_text.cpp)
set(QUILLBEAT_APP_SOURCES
  ${PROJECT_SOURCE_DIR}/src/app/app_main.cpp
  ${PROJECT_SOURCE_DIR}/src/app/app_arguments.cpp)
