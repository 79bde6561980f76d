# Small helpers shared by every directory of the project.

# Adds each immediate sub-folder of the current source folder that holds a CMakeLists.txt.
function(stb_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# stb_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program; every case becomes its own CTest test so cases run in parallel.
function(stb_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} stb_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Parameterised cases are named by their name generators; the value itself stays out.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# stb_add_benchmark(<name> SOURCES ... [LIBS ...])
# A benchmark program; built by the `benchmarks` target and run by scripts/bench, never by CTest.
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
function(stb_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  add_dependencies(benchmarks ${name})
endfunction()

# stb_not_built_yet(<target> <display name>): a deliverable whose code has not been written yet.
function(stb_not_built_yet target display)
  set(src "${CMAKE_CURRENT_BINARY_DIR}/${target}_not_built.cpp")
  file(WRITE "${src}" "#include <cstdio>\nint main() { std::fprintf(stderr, \"${display}: not built yet\\n\"); return 3; }\n")
  add_executable(${target} "${src}")
endfunction()
