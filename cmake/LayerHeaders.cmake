# qd_export_headers(TARGET FOLDER)
# Makes the headers of FOLDER (a folder of the sources, such as "package" or "wizard/browser")
# the only ones TARGET hands on to what links it. TARGET's public include folder is a folder of
# the build tree that holds nothing but a link FOLDER -> the sources' FOLDER, so
# #include "package/Zip.h" resolves where qd_package is linked, and a layer cannot include
# the headers of a library it does not link.
function(qd_export_headers target folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  set(link "${root}/${folder}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  # Made anew at every configure, so a moved source tree is followed.
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
