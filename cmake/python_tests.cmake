# A group of Python test cases, one ctest entry each, so that ctest -j runs them side by side and
# -R finds one. Each runs in the calling folder's source directory, with tests/support on its
# module path:
#
#   vantrel_python_tests(PREFIX
#     CASES case...                  # the entries PREFIX.case
#     RUN argument...                # the interpreter's arguments; @CASE@ stands for the case
#     LABELS label...
#     [TIMEOUT seconds]              # 180 unless told
#     [SKIP_RETURN_CODE code]        # a case that cannot run here ends with it
#     [RESOURCE_LOCK lock...]
#     [ENVIRONMENT NAME=value...])
function(vantrel_python_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;SKIP_RETURN_CODE"
                        "CASES;RUN;LABELS;RESOURCE_LOCK;ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_CASES OR NOT arg_RUN OR NOT arg_LABELS)
    message(FATAL_ERROR "vantrel_python_tests(${prefix}): CASES, RUN and LABELS, and nothing else")
  endif()
  if(NOT Python3_EXECUTABLE)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 180)
  endif()
  set(environment "PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/support" "PYTHONDONTWRITEBYTECODE=1"
                  ${arg_ENVIRONMENT})
  foreach(case IN LISTS arg_CASES)
    set(command "")
    foreach(part IN LISTS arg_RUN)
      string(REPLACE "@CASE@" "${case}" part "${part}")
      list(APPEND command "${part}")
    endforeach()
    set(name "${prefix}.${case}")
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${command}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
                         ENVIRONMENT "${environment}")
    if(DEFINED arg_SKIP_RETURN_CODE)
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${arg_SKIP_RETURN_CODE})
    endif()
    if(arg_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${arg_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()
