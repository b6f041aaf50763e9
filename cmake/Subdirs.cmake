# Each module owns a folder with its own CMakeLists.txt; adding a module never
# touches a shared list. Targets may link to targets of folders added later.
# CONFIGURE_DEPENDS re-runs the glob on every build, so a module that arrives
# with a merge is picked up by an existing build folder too.
function(vyr_add_module_dirs)
  file(GLOB lists CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(child ${list_file} DIRECTORY)
    add_subdirectory(${child})
  endforeach()
endfunction()

# vyr_test(name sources... LIBS libs...) : one GoogleTest binary, discovered by CTest.
function(vyr_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vyr_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
