# Our own targets build with every warning as an error; third-party headers come in as SYSTEM.
# VANTREL_STRICT_WARNINGS (make check) adds the stricter set in VANTREL_STRICT_WARNING_FLAGS.
option(VANTREL_STRICT_WARNINGS "Build our targets with the stricter warning set too" OFF)
set(VANTREL_STRICT_WARNING_FLAGS "")

function(vantrel_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(VANTREL_STRICT_WARNINGS)
    target_compile_options(${target} PRIVATE ${VANTREL_STRICT_WARNING_FLAGS})
  endif()
endfunction()
