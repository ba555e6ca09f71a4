# vantrel_embed(TARGET SYMBOL FILE): compiles FILE's bytes into TARGET as
#   extern const std::string_view SYMBOL;   (header "embedded/SYMBOL.h")
function(vantrel_embed target symbol file)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(header "${out_dir}/embedded/${symbol}.h")
  set(source "${out_dir}/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${header}" "${source}"
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DINPUT=${file} -DHEADER=${header} -DSOURCE=${source}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${file}" "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PRIVATE "${out_dir}")
endfunction()

# vantrel_embed_scripts(TARGET GLOB): embeds every file matching GLOB as `<name>_js`, the file's
# name without extension with "-" as "_" (link-click.js -> link_click_js).
function(vantrel_embed_scripts target pattern)
  file(GLOB scripts CONFIGURE_DEPENDS "${pattern}")
  foreach(script ${scripts})
    get_filename_component(name "${script}" NAME_WE)
    string(REPLACE "-" "_" name "${name}")
    vantrel_embed(${target} "${name}_js" "${script}")
  endforeach()
endfunction()
