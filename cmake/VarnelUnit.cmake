# varnel_unit(<Unit> DECLARATION <Unit>.toml [HOOKS <source>...] [HEADERS <header>...])
#
# All that a unit's folder says: the unit's declaration file, which the type
# compiler turns into the unit's generated header and source, the
# hand-written sources of its hooks, and hand-written public headers of what
# the hooks offer beside the types. lib/ builds the declared units into
# libVarnel.so.0 in the order it lists them; the generated header is included
# as <folder>/<Unit>.h, a hand-written one as <folder>/<header>.
function(varnel_unit unit)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DECLARATION" "HOOKS;HEADERS")
  if(NOT arg_DECLARATION OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR
            "varnel_unit(${unit} DECLARATION <file> [HOOKS <source>...] [HEADERS <header>...]): ${ARGN}")
  endif()
  list(TRANSFORM arg_HOOKS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(TRANSFORM arg_HEADERS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(GLOBAL PROPERTY VARNEL_UNIT_${unit}_DECLARATION ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DECLARATION})
  set_property(GLOBAL PROPERTY VARNEL_UNIT_${unit}_HOOKS ${arg_HOOKS})
  set_property(GLOBAL PROPERTY VARNEL_UNIT_${unit}_HEADERS ${arg_HEADERS})
  set_property(GLOBAL APPEND PROPERTY VARNEL_UNITS_DECLARED ${unit})
endfunction()
