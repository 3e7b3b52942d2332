# Writes unimplemented.h for the stand-in web view: for each interface the stand-in implements, a class
# Unimplemented_{name} that derives from it and answers every method of it and of the interfaces it
# extends with E_NOTIMPL, read from the SDK's own WebView2.h, so that the stand-in overrides only what
# the host uses. IUnknown's three methods are left to the stand-in.
#   cmake -DHEADER=.../WebView2.h -DOUT=.../unimplemented.h -DINTERFACES="A;B" -P unimplemented.cmake
file(READ ${HEADER} sdk)
set(out "// Generated from the WebView2 SDK's WebView2.h by unimplemented.cmake; never edited by hand.\n")
string(APPEND out "#pragma once\n\n#include <windows.h>\n// Windows first.\n#include <WebView2.h>\n\n")
string(APPEND out "#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored \"-Wunused-parameter\"\n\n")

# The methods `name` declares itself, as overrides, and the interface it extends.
function(methods_of name out_methods out_base)
  string(REGEX MATCH "\n    ${name} : public ([A-Za-z0-9_]+)\n    {\n    public:\n" head "${sdk}")
  if(NOT head)
    message(FATAL_ERROR "WebView2.h does not declare ${name}")
  endif()
  set(base ${CMAKE_MATCH_1})
  string(FIND "${sdk}" "${head}" start)
  string(LENGTH "${head}" head_length)
  math(EXPR start "${start} + ${head_length}")
  string(SUBSTRING "${sdk}" ${start} 200000 rest)
  string(FIND "${rest}" "\n    };" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  string(REPLACE ") = 0;" ") override { return E_NOTIMPL; }" body "${body}")
  set(${out_methods} "${body}" PARENT_SCOPE)
  set(${out_base} ${base} PARENT_SCOPE)
endfunction()

foreach(name IN LISTS INTERFACES)
  set(all "")
  set(current ${name})
  while(NOT current STREQUAL "IUnknown")
    methods_of(${current} methods base)
    set(all "${methods}\n${all}")
    set(current ${base})
  endwhile()
  string(APPEND out "class Unimplemented_${name} : public ${name} {\n public:\n${all}\n};\n\n")
endforeach()
string(APPEND out "#pragma GCC diagnostic pop\n")
file(WRITE ${OUT}.partial "${out}")
file(RENAME ${OUT}.partial ${OUT})
