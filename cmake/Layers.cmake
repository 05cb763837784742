# zolcloud_layer(<name> DIR <sources> [SUBDIRS ...] [PUBLIC_DIR <exported headers>]
#                [USES <layers>] [LINKS <libraries>] [INCLUDES <folders>])
#
# One static library for each layer. Its headers are reached as "<name>/file.h" through a link in
# the build tree, so a layer can include only itself and what it uses, directly or not.
function(zolcloud_layer name)
  cmake_parse_arguments(arg "" "DIR;PUBLIC_DIR" "SUBDIRS;USES;LINKS;INCLUDES" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/${arg_DIR})
  list(TRANSFORM arg_SUBDIRS REPLACE "(.+)" "${dir}/\\1/*.cpp")
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${arg_SUBDIRS})
  add_library(${name} STATIC ${sources})
  set(ZOLCLOUD_LAYERS ${ZOLCLOUD_LAYERS} ${name} PARENT_SCOPE)

  foreach(kind DIR PUBLIC_DIR)
    if(arg_${kind})
      set(view ${PROJECT_BINARY_DIR}/layers/${name}/${kind})
      file(MAKE_DIRECTORY ${view})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${arg_${kind}} ${view}/${name} SYMBOLIC)
      target_include_directories(${name} PUBLIC ${view})
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC ${arg_INCLUDES})
  target_link_libraries(${name} PUBLIC ${arg_USES} ${arg_LINKS})
endfunction()
