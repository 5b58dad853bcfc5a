# nuvrel_embed(<target> <file> <header> <function>): compiles <file>'s bytes into <target> as
#   std::span<const unsigned char> <function>()   (declared in <header>, namespace nuvrel)
# The source is generated at configure time and regenerated when the file changes.
function(nuvrel_embed target file header function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  get_filename_component(name ${file} NAME)
  set(output ${CMAKE_BINARY_DIR}/generated/${function}.cc)
  file(CONFIGURE OUTPUT ${output} @ONLY CONTENT
"// Generated from @name@ at configure time; do not edit.
#include \"@header@\"

namespace nuvrel {
namespace {
// A trailing zero keeps the array non-empty.
constexpr unsigned char DATA[] = {@bytes@ 0x00};
}  // namespace

std::span<const unsigned char> @function@() { return {DATA, @size@}; }

}  // namespace nuvrel
")
  target_sources(${target} PRIVATE ${output})
endfunction()
