# Warnings on our own code only; errors with DRELM_WERROR.
function(drelm_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${DRELM_WERROR}>:-Werror>)
endfunction()

# A static, position-independent platform library: NAME from DIR/src/*.cpp,
# with its public headers in DIR/include as the interface target NAME_headers,
# which carries the DEPENDS (other layers' headers, libraries) to its users.
function(drelm_platform_library name dir)
  cmake_parse_arguments(arg "" "" "DEPENDS" ${ARGN})
  add_library(${name}_headers INTERFACE)
  target_link_libraries(${name}_headers INTERFACE ${arg_DEPENDS})
  target_include_directories(${name}_headers INTERFACE
    $<BUILD_INTERFACE:${dir}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  if(NOT sources)
    # Headers only for now: nothing to archive.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${name}_headers)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY DRELM_ARCHIVES ${name})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PRIVATE ${dir}/src)
  target_link_libraries(${name} PUBLIC ${name}_headers)
  drelm_warnings(${name})
endfunction()
