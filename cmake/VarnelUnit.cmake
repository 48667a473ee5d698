# varnel_unit(<Unit> DECLARATION <Unit>.toml [HOOKS <source>...])
#
# All that a unit's folder says: the unit's declaration file, which the type
# compiler turns into the unit's generated header and source, and the
# hand-written sources of its hooks. lib/ builds the declared units into
# libVarnel.so.0 in the order it lists them; the generated header is included
# as <folder>/<Unit>.h.
function(varnel_unit unit)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DECLARATION" "HOOKS")
  if(NOT arg_DECLARATION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "varnel_unit(${unit} DECLARATION <file> [HOOKS <source>...]): ${ARGN}")
  endif()
  list(TRANSFORM arg_HOOKS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL PROPERTY VARNEL_UNIT_${unit}_DECLARATION ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DECLARATION})
  set_property(GLOBAL PROPERTY VARNEL_UNIT_${unit}_HOOKS ${arg_HOOKS})
  set_property(GLOBAL APPEND PROPERTY VARNEL_UNITS_DECLARED ${unit})
endfunction()
