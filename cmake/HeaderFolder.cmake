# varnel_header_folder(<target> <folder> [<header-target>...])
#
# Makes the source folder <folder> (headers included as <folder>/Name) an
# INTERFACE target of its own that links the given header targets. In the
# build tree the folder is staged alone under its own include root,
# <binary-dir>/include/<folder>/<folder> being a link to the source folder,
# so that a target reaches only the folders it links and never the
# repository root. Installed, every folder lies under the one include
# directory.
function(varnel_header_folder target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  add_library(Varnel::${target} ALIAS ${target})
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${root}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_link_libraries(${target} INTERFACE ${ARGN})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS ${target} EXPORT VarnelTargets)
  set_property(GLOBAL APPEND PROPERTY VARNEL_HEADER_FOLDERS ${folder})
  set_property(GLOBAL PROPERTY VARNEL_HEADER_FOLDER_TARGET_${folder} ${target})
endfunction()
