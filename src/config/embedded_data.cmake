# Compiles src/config/permissions.json and src/config/capability.json into tarn_shell as
# tarn::permissions_json() and tarn::capability_json(). Include after the tarn_shell target.
# Editing either file re-runs the configure step, which rewrites the generated source only when
# its text changes.

set(TARN_EMBEDDED_INPUTS
  "${CMAKE_CURRENT_LIST_DIR}/permissions.json"
  "${CMAKE_CURRENT_LIST_DIR}/capability.json")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${TARN_EMBEDDED_INPUTS})

# A raw string literal cannot contain its own closing sequence; refuse input that does.
set(TARN_EMBED_DELIMITER "tarn_embedded")
function(tarn_embed_literal variable file)
  file(READ "${file}" text)
  string(FIND "${text}" ")${TARN_EMBED_DELIMITER}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the raw string delimiter )${TARN_EMBED_DELIMITER}\"")
  endif()
  set(${variable} "R\"${TARN_EMBED_DELIMITER}(${text})${TARN_EMBED_DELIMITER}\"" PARENT_SCOPE)
endfunction()

tarn_embed_literal(TARN_PERMISSIONS_LITERAL "${CMAKE_CURRENT_LIST_DIR}/permissions.json")
tarn_embed_literal(TARN_CAPABILITY_LITERAL "${CMAKE_CURRENT_LIST_DIR}/capability.json")

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/embedded_data.cpp" @ONLY CONTENT
[=[// Generated from src/config/permissions.json and src/config/capability.json; do not edit.

#include "config/embedded_data.hpp"

namespace tarn {

std::string_view permissions_json() {
  static constexpr char text[] = @TARN_PERMISSIONS_LITERAL@;
  return {text, sizeof text - 1};
}

std::string_view capability_json() {
  static constexpr char text[] = @TARN_CAPABILITY_LITERAL@;
  return {text, sizeof text - 1};
}

}  // namespace tarn
]=])

target_sources(tarn_shell PRIVATE "${CMAKE_BINARY_DIR}/generated/embedded_data.cpp")
