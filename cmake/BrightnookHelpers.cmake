# Small helpers shared by the folder CMakeLists files.

# brightnook_glob(<var> <dir>): every .cpp below <dir>, re-globbed on each build.
function(brightnook_glob var dir)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${_files} PARENT_SCOPE)
endfunction()

# brightnook_subdirectories(<base> <names...>): add_subdirectory for each
# <base>/<name> that holds a CMakeLists.txt.
macro(brightnook_subdirectories base)
  foreach(_name ${ARGN})
    if(EXISTS ${base}/${_name}/CMakeLists.txt)
      add_subdirectory(${_name})
    endif()
  endforeach()
endmacro()

# brightnook_discover_tests(<target> <label>...): gtest_discover_tests with
# every label applied to every test (its own PROPERTIES form keeps only the
# first element of a list).
function(brightnook_discover_tests target)
  set(_labels "${ARGN}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  set(_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${_file} "set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${_labels}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
  # Suites labelled "threads" also run under ThreadSanitizer, which builds
  # only them (target brightnook-threaded-tests).
  if("threads" IN_LIST ARGN AND TARGET brightnook-threaded-tests)
    add_dependencies(brightnook-threaded-tests ${target})
  endif()
endfunction()
