# zun_type_unit(<target> <declaration.toml> <include-dir-name>)
#
# Runs the type compiler on a unit's declaration file at build time. The
# generated header lands in <binary-dir>/include/<include-dir-name>/ and the
# generated source is added to <target>.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
set(ZUNTC_DIR ${CMAKE_CURRENT_LIST_DIR}/../zuntc)

function(zun_type_unit target declaration include_dir)
  get_filename_component(declaration ${declaration} ABSOLUTE)
  get_filename_component(unit ${declaration} NAME_WE)
  set(header ${CMAKE_CURRENT_BINARY_DIR}/include/${include_dir}/${unit}.h)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${unit}.gen.cpp)
  file(GLOB compiler_sources CONFIGURE_DEPENDS ${ZUNTC_DIR}/*.py)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/include/${include_dir}
    COMMAND Python3::Interpreter ${ZUNTC_DIR}/zuntc.py ${declaration}
            --header ${header} --source ${source} --include ${include_dir}/${unit}.h
    DEPENDS ${declaration} ${compiler_sources}
    COMMENT "Compiling the types of ${declaration}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${include_dir})
endfunction()
