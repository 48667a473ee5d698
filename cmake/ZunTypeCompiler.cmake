# zun_type_unit(<target> <declaration.toml> <include-dir-name>)
#
# Runs the type compiler on a unit's declaration file at build time. The
# generated header lands in <binary-dir>/include/<include-dir-name>/ and the
# generated source is added to <target>; the namespaces the unit declares are
# added to the target's ZUN_NAMESPACES, and the qualified names of its types,
# as the library file's .zun.type section lists them, to ZUN_TYPE_NAMES.
#
# zun_export_namespaces(<target>)
#
# Links <target> with a version script that exports every namespace of its
# units (and nothing else), written from ZUN_NAMESPACES: a new unit's
# namespaces need no hand edit. The exported symbols carry the version node
# <TARGET>_<major> (VARNEL_0), so that a program built against one major
# version is refused by a library of another at load time.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
set(ZUNTC_DIR ${CMAKE_CURRENT_LIST_DIR}/../zuntc)

function(zun_type_unit target declaration include_dir)
  get_filename_component(declaration ${declaration} ABSOLUTE)
  get_filename_component(unit ${declaration} NAME_WE)
  foreach(listing namespaces types)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${ZUNTC_DIR}/zuntc.py ${declaration} --${listing}
      OUTPUT_VARIABLE ${listing} OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE error RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${error}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${declaration})
  set_property(TARGET ${target} APPEND PROPERTY ZUN_NAMESPACES ${namespaces})
  set_property(TARGET ${target} APPEND PROPERTY ZUN_TYPE_NAMES ${types})
  set(header ${CMAKE_CURRENT_BINARY_DIR}/include/${include_dir}/${unit}.h)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${unit}.gen.cpp)
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${ZUNTC_DIR}/*.py ${ZUNTC_DIR}/kinds/*.py)
  # A declaration may import another beside it.
  get_filename_component(declaration_dir ${declaration} DIRECTORY)
  file(GLOB declarations CONFIGURE_DEPENDS ${declaration_dir}/*.toml)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/include/${include_dir}
    COMMAND Python3::Interpreter ${ZUNTC_DIR}/zuntc.py ${declaration}
            --header ${header} --source ${source} --include ${include_dir}/${unit}.h
    DEPENDS ${declaration} ${declarations} ${compiler_sources}
    COMMENT "Compiling the types of ${declaration}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  # Installed, the generated headers lie under the include directory that the header targets name already.
  set(include_root $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>)
  get_target_property(includes ${target} INCLUDE_DIRECTORIES)
  if(NOT include_root IN_LIST includes)
    target_include_directories(${target} PUBLIC ${include_root})
  endif()
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${include_dir})
endfunction()

# Mangled patterns: a demangled one would also match a std:: instantiation over an exported class by its
# return type. The export macro marks the exported set already; the script also keeps out what compilers
# give default visibility on the exported classes' behalf (std:: instantiations over them, function types'
# type information for -fsanitize=function).
function(zun_export_namespaces target)
  get_property(namespaces TARGET ${target} PROPERTY ZUN_NAMESPACES)
  set(patterns "")
  foreach(ns ${namespaces})
    string(LENGTH ${ns} length)
    string(APPEND patterns "    _ZN${length}${ns}*; _ZNK${length}${ns}*; _ZT[ISTV]N${length}${ns}*;\n")
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
  string(TOUPPER "${target}_${PROJECT_VERSION_MAJOR}" node)
  file(CONFIGURE OUTPUT ${script} CONTENT
       "/* Generated from the declaration files of ${target}'s units: their namespaces. */\n${node} {\n  global:\n${patterns}  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
