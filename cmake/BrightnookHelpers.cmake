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
