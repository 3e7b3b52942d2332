# The Windows build's page pack: the same generated source as quillbeat-pack-ui writes (app/page_pack.h),
# with each page file kept as it is, since the Windows build has no Brotli decoder
# (src/lib/host/page_unpack_stored.cpp). Run as a script:
#   cmake -DROOT=ui -DOUT=page_pack.cpp -DPAGES="index.html;app.js;..." -DBRIDGE=bridge.js -DICONS="a.png;b.png" -P pack_pages.cmake
set(content_types ".html=text/html\\; charset=utf-8" ".js=text/javascript\\; charset=utf-8"
    ".css=text/css\\; charset=utf-8" ".svg=image/svg+xml" ".png=image/png")

# `variable` set to the C++ array `name` holding the bytes of `file`.
function(byte_array file name variable)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "${file}: empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  set(${variable} "const unsigned char ${name}[] = {\n    ${bytes}\n};\n\n" PARENT_SCOPE)
endfunction()

set(arrays "")
set(table "")
set(index 0)
list(LENGTH PAGES page_count)
foreach(page IN LISTS PAGES)
  if(NOT page MATCHES "^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*\\.[a-z]+$")
    message(FATAL_ERROR "${page}: not a plain relative path")
  endif()
  set(type "")
  foreach(entry IN LISTS content_types)
    string(REGEX MATCH "^([^=]+)=(.*)$" ignored "${entry}")
    set(extension "${CMAKE_MATCH_1}")
    set(entry_type "${CMAKE_MATCH_2}")
    string(LENGTH "${extension}" extension_length)
    string(LENGTH "${page}" page_length)
    math(EXPR tail "${page_length} - ${extension_length}")
    string(SUBSTRING "${page}" ${tail} -1 ending)
    if(ending STREQUAL extension)
      set(type "${entry_type}")
    endif()
  endforeach()
  if(type STREQUAL "")
    message(FATAL_ERROR "${page}: no content type for this kind of file")
  endif()
  byte_array(${ROOT}/${page} kPage${index} array)
  string(APPEND arrays "${array}")
  string(APPEND table "      {\"/${page}\", \"${type}\", bytes(kPage${index}, sizeof kPage${index})},\n")
  math(EXPR index "${index} + 1")
endforeach()
byte_array(${BRIDGE} kBridgeScript array)
string(APPEND arrays "${array}")
set(icons "")
set(index 0)
list(LENGTH ICONS icon_count)
foreach(icon IN LISTS ICONS)
  byte_array(${icon} kIcon${index} array)
  string(APPEND arrays "${array}")
  string(APPEND icons "      bytes(kIcon${index}, sizeof kIcon${index}),\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUT}.partial
"// Generated at build time by windows/pack_pages.cmake from ui/, the bridge script and icons/; never edited by hand.
#include \"app/page_pack.h\"

#include <array>

namespace quillbeat {
namespace {

${arrays}std::string_view bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

std::span<const PageFile> packed_page_files() {
  static const std::array<PageFile, ${page_count}> files = {{
${table}  }};
  return files;
}

std::string_view packed_bridge_script() { return bytes(kBridgeScript, sizeof kBridgeScript); }

std::span<const std::string_view> packed_icons() {
  static const std::array<std::string_view, ${icon_count}> icons = {{
${icons}  }};
  return icons;
}

}  // namespace quillbeat
")
file(RENAME ${OUT}.partial ${OUT})
