# qd_embed_files(TARGET SYMBOL_PREFIX file...)
# Turns each file into a byte array compiled into TARGET. For resources/foo.png the symbols are
#   extern const unsigned char <prefix>_foo_png[]; extern const unsigned long <prefix>_foo_png_size;
# resources/Embedded.h declares the lookup helper used by the program.
function(qd_embed_files target prefix)
  foreach(file IN LISTS ARGN)
    get_filename_component(name "${file}" NAME)
    string(MAKE_C_IDENTIFIER "${prefix}_${name}" sym)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embed/${sym}.cpp")
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYM=${sym}
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedOne.cmake
      DEPENDS "${file}" ${PROJECT_SOURCE_DIR}/cmake/EmbedOne.cmake
      VERBATIM)
    target_sources(${target} PRIVATE "${out}")
  endforeach()
endfunction()
