# Run as a script (cmake -P) when an app library builds: fails when one of
# its files includes an app folder it does not depend on.
#   SOURCES_FILE  a file listing the library's sources, one a line
#   LIBRARY       the library's folder under app/
#   ALLOWED       the app folders it may include, comma-separated (its own among them)
#   STAMP         touched when every include is allowed
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${SOURCES_FILE}" _sources)
string(REPLACE "," ";" ALLOWED "${ALLOWED}")
set(_wrong "")
foreach(_source ${_sources})
  file(STRINGS "${_source}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]app/[^/]+/")
  foreach(_line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]app/([^/]+)/.*$" "\\1" _folder "${_line}")
    if(NOT _folder IN_LIST ALLOWED)
      string(APPEND _wrong "\n  ${_source}: ${_line}")
    endif()
  endforeach()
endforeach()
if(_wrong)
  string(REPLACE ";" ", " _allowed "${ALLOWED}")
  message(FATAL_ERROR "app/${LIBRARY} may include only app/{${_allowed}}, but:${_wrong}")
endif()
file(TOUCH "${STAMP}")
