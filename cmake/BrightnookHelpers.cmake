# Small helpers shared by the folder CMakeLists files.

# brightnook_glob(<var> <dir>): every .cpp below <dir>, re-globbed on each build.
function(brightnook_glob var dir)
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(${var} ${_files} PARENT_SCOPE)
endfunction()

# brightnook_subdirectories(<base> <names...>): add_subdirectory for each
# <base>/<name>. Every listed area must hold a CMakeLists.txt: a missing one
# stops the configure, so no area drops out of the build unnoticed. List an
# area when its folder is made.
macro(brightnook_subdirectories base)
  foreach(_name ${ARGN})
    if(NOT EXISTS ${base}/${_name}/CMakeLists.txt)
      message(FATAL_ERROR "${base}/${_name}/CMakeLists.txt is missing: the area '${_name}' is listed for the "
                          "build but has none. Add it, or take the area off the list.")
    endif()
    add_subdirectory(${_name})
  endforeach()
endmacro()

# brightnook_require_pkg(<prefix> <module> [package properties...]): a
# pkg-config module the build cannot do without. Configuring stops here,
# naming the module, when it is missing; the feature summary lists it with
# the properties given (DESCRIPTION, URL, PURPOSE).
macro(brightnook_require_pkg prefix module)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  set_property(GLOBAL APPEND PROPERTY PACKAGES_FOUND ${module})
  set_package_properties(${module} PROPERTIES TYPE REQUIRED ${ARGN})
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
