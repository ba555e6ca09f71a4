# Every case of a GoogleTest executable as a ctest entry of its own (ctest -R finds one), labelled
# unit; the cases that meet threads also get tsan, so the ThreadSanitizer run picks them out:
#
#   vantrel_gtests(TARGET [TIMEOUT seconds] [ALSO_TSAN "Suite*:Other.Case"])
#
# ALSO_TSAN is a filter in GoogleTest's syntax. Discovery itself cannot give its entries a list
# of labels (it flattens the list), so a script that ctest includes after the discovered entries
# sets them.
include(GoogleTest)

function(vantrel_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;ALSO_TSAN" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vantrel_gtests(${target}): unknown ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(properties LABELS unit)
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${target} PROPERTIES ${properties})
  if(arg_ALSO_TSAN)
    string(REPLACE "." "\\." pattern "${arg_ALSO_TSAN}")
    string(REPLACE "*" ".*" pattern "${pattern}")
    string(REPLACE ":" "|" pattern "${pattern}")
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_tsan_labels.cmake")
    file(WRITE "${script}"
         "foreach(name IN LISTS ${target}_TESTS)\n"
         "  if(name MATCHES [==[^(${pattern})$]==])\n"
         "    set_tests_properties(\"\${name}\" PROPERTIES LABELS \"unit;tsan\")\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()
