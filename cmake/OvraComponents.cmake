# Each core folder core/src/<name> becomes an object library ovra_<name>.
# ovra_core is the static library made of every component; tests link only the
# components they exercise (with their dependencies), so a half-finished folder
# elsewhere does not stop them from building.

set_property(GLOBAL PROPERTY OVRA_COMPONENT_LIST "")

# fmt compiled into every object (the default: libovra.so then needs no libfmt at run time),
# or linked from the system's libfmt, which compiles much faster (the sanitizer trees).
option(OVRA_FMT_HEADER_ONLY "Use fmt header-only" ON)
if(OVRA_FMT_HEADER_ONLY)
  set(OVRA_FMT_TARGET fmt::fmt-header-only)
else()
  set(OVRA_FMT_TARGET fmt::fmt)
endif()

function(ovra_component name)
  # DIR defaults to the component's name; FILES picks files of another folder instead of
  # globbing; EXCLUDE leaves files of the folder to another component.
  cmake_parse_arguments(ARG "" "DIR" "DEPS;FILES;EXCLUDE" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${name})
  endif()
  set(base ${PROJECT_SOURCE_DIR}/core/src)
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${base}/)
    set(srcs ${ARG_FILES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${base}/${ARG_DIR}/*.cpp)
    foreach(x IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM srcs ${base}/${ARG_DIR}/${x})
    endforeach()
  endif()
  if(NOT srcs)
    # An empty folder still gets a target so that dependants can name it.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(ovra_${name} OBJECT ${srcs})
  target_include_directories(ovra_${name} PUBLIC ${base})
  target_link_libraries(ovra_${name} PUBLIC nlohmann_json::nlohmann_json ${OVRA_FMT_TARGET} Threads::Threads)
  set_property(GLOBAL PROPERTY OVRA_DEPS_${name} ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY OVRA_COMPONENT_LIST ${name})
endfunction()

# Resolves a list of component names into the list of their object libraries,
# dependencies included, in a stable order.
function(ovra_resolve_components out)
  set(result "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue c)
    if(NOT "ovra_${c}" IN_LIST result)
      list(APPEND result ovra_${c})
      get_property(deps GLOBAL PROPERTY OVRA_DEPS_${c})
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Links an executable or library with the given components and their dependencies.
function(ovra_link_components target)
  ovra_resolve_components(objs ${ARGN})
  foreach(o IN LISTS objs)
    target_link_libraries(${target} PRIVATE ${o})
  endforeach()
endfunction()

function(ovra_core_library)
  get_property(all GLOBAL PROPERTY OVRA_COMPONENT_LIST)
  set(objects "")
  foreach(c IN LISTS all)
    list(APPEND objects $<TARGET_OBJECTS:ovra_${c}>)
  endforeach()
  add_library(ovra_core STATIC ${objects})
  target_include_directories(ovra_core PUBLIC ${PROJECT_SOURCE_DIR}/core/src)
  target_link_libraries(ovra_core PUBLIC nlohmann_json::nlohmann_json ${OVRA_FMT_TARGET} Threads::Threads)
endfunction()
