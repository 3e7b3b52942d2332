# The page files the window program carries, for every build that packs them: `page_files` (paths
# under ui/), `page_paths` (the same, whole), `bridge_script` and `icon_paths` (the application icon as
# PNG). The page's scripts are the ones index.html's <script src> tags name, its one list of them; an
# edit of index.html configures again, so the list here follows it.
set(ui_dir ${PROJECT_SOURCE_DIR}/ui)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ui_dir}/index.html)
file(READ ${ui_dir}/index.html page_markup)
string(REGEX MATCHALL "<script[^>]* src=\"[^\"]+\"" script_tags "${page_markup}")
set(page_scripts)
foreach(tag IN LISTS script_tags)
  string(REGEX REPLACE ".* src=\"([^\"]+)\"" "\\1" script "${tag}")
  list(APPEND page_scripts ${script})
endforeach()
if(NOT page_scripts)
  message(FATAL_ERROR "ui/index.html names no script")
endif()
set(page_files
  index.html ${page_scripts} app.css kit.css tokens.css mark.svg
  icons/vantor.png icons/mellic.png icons/orlend.png icons/pasquen.png icons/torvish.png icons/quenby.png)
list(TRANSFORM page_files PREPEND ${ui_dir}/ OUTPUT_VARIABLE page_paths)
set(bridge_script ${PROJECT_SOURCE_DIR}/src/lib/bridge.js)
set(icon_paths ${PROJECT_SOURCE_DIR}/icons/128x128.png ${PROJECT_SOURCE_DIR}/icons/256x256.png)
