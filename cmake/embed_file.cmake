# Script mode: writes HEADER and SOURCE holding INPUT's bytes as SYMBOL.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(dir "${HEADER}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${HEADER}" "#pragma once\n#include <string_view>\nextern const std::string_view ${SYMBOL};\n")
file(WRITE "${SOURCE}" "#include \"embedded/${SYMBOL}.h\"\nstatic const char data[] = {${bytes} 0};\nconst std::string_view ${SYMBOL}(data, ${size});\n")
