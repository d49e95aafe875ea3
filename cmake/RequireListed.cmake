# RequireListed.cmake - qf_require_listed(FOLDER TARGET...): fails the configure when a
# .cpp under FOLDER is compiled into none of the TARGETs. Sources are listed by hand, one
# list per folder, and a file left out of them (a new test, benchmark or fuzzer) would
# otherwise never be built, without a word.
function(qf_require_listed folder)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${folder}/*.cpp)
  set(listed "")
  foreach(target ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      list(APPEND listed ${source})
    endforeach()
  endforeach()
  list(REMOVE_ITEM present ${listed})
  foreach(source IN LISTS present)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    message(SEND_ERROR "${source} is built by no target: list it beside the other sources of its folder")
  endforeach()
endfunction()
