# embed_file(TARGET <lib> INPUT <file> SYMBOL <name> [BROTLI])
# Adds a generated source to <lib> defining
#   extern const unsigned char <name>[]; extern const std::size_t <name>_size;
# holding the file's bytes (brotli-compressed when BROTLI is given).
function(embed_file)
  cmake_parse_arguments(E "BROTLI" "TARGET;INPUT;SYMBOL" "" ${ARGN})
  get_filename_component(in "${E_INPUT}" ABSOLUTE)
  set(src "${in}")
  set(deps "${in}")
  if(E_BROTLI)
    set(src "${CMAKE_CURRENT_BINARY_DIR}/${E_SYMBOL}.br")
    add_custom_command(OUTPUT "${src}"
      COMMAND ${BROTLI_EXE} -f -q 11 -o "${src}" "${in}"
      DEPENDS "${in}" VERBATIM)
    set(deps "${src}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${E_SYMBOL}.embed.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${src} -DOUT=${out} -DSYM=${E_SYMBOL} -P "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS "${deps}" "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake" VERBATIM)
  target_sources(${E_TARGET} PRIVATE "${out}")
endfunction()
