# Our own targets build with every warning as an error; third-party headers come in as SYSTEM.
#
# The stricter set is on by default: shadowed names, implicit narrowing and sign changes, C casts
# and what ISO C++ does not allow. -Wold-style-cast holds for the GTK platform too: the casts in
# GTK's and GLib's macros (GTK_WINDOW, G_CALLBACK, ...) expand inside system headers, where the
# compilers do not warn. VANTREL_STRICT_WARNINGS=OFF leaves only -Wall -Wextra, for a compiler
# whose stricter warnings misfire; make check always builds with the set.
option(VANTREL_STRICT_WARNINGS "Build our targets with the stricter warning set too" ON)
set(VANTREL_STRICT_WARNING_FLAGS -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
                                 -Wpedantic)

# C has no casts of another style: the few C sources (benchmark references, test helpers) get the
# rest of the set.
set(VANTREL_STRICT_WARNING_FLAGS_C -Wshadow -Wconversion -Wsign-conversion -Wpedantic)

function(vantrel_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(VANTREL_STRICT_WARNINGS)
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${VANTREL_STRICT_WARNING_FLAGS}>"
      "$<$<COMPILE_LANGUAGE:C>:${VANTREL_STRICT_WARNING_FLAGS_C}>")
  endif()
endfunction()
