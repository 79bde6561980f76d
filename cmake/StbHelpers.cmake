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

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # Under qemu-user a 32-bit program's readdir() fails on ext4's 64-bit directory offsets
  # (the kernel gives 32-bit ones only to 32-bit processes), so DirectFB finds no module in
  # the build tree: the tests read a copy on tmpfs (platform/dfb lays it).
  string(MD5 build_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${build_hash}" 0 12 build_hash)
  set(STB_EMULATED_DFB_MODULE_DIR "/dev/shm/stb-dfb-modules-${build_hash}")
endif()

# stb_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [PROCESSORS n]
#              [CASES_APART] [WHOLE_PARTS n])
# A GoogleTest program; every case becomes its own CTest test so cases run in parallel,
# and <name>.whole runs the program once with all its cases. CASES_APART leaves the whole
# run out for a program whose cases pass only each in a fresh process because a library
# keeps its state once per process (DirectFB); each use names its cause. WHOLE_PARTS n
# splits a long whole run into n runs <name>.whole.1 ... <name>.whole.n, each a process
# with every n-th case in turn (GoogleTest's sharding), so that ctest can run them side by
# side.
function(stb_add_test name)
  cmake_parse_arguments(T "CASES_APART" "TIMEOUT;PROCESSORS;WHOLE_PARTS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} stb_testing GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")  # qemu-user runs the programs several times slower
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # The programs a cross-built test starts run under the same emulator (testing/subprocess.h).
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    # One value per property: gtest_discover_tests splits lists.
    list(APPEND props ENVIRONMENT "STB_TEST_EMULATOR=${emulator}"
         ENVIRONMENT_MODIFICATION "STB_DFB_MODULES=set:${STB_EMULATED_DFB_MODULE_DIR}")
  endif()
  if(STB_TSAN)
    # What lies in the uninstrumented libraries themselves (the file says what and why).
    list(APPEND props ENVIRONMENT
         "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan-suppressions.txt detect_deadlocks=0")
  endif()
  # A program without labels of its own is labelled by its name, so that `ctest -L` picks
  # whole programs (scripts/test.d/tsan runs the threaded ones so). One label only:
  # gtest_discover_tests splits lists.
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  else()
    list(APPEND props LABELS "${name}")
  endif()
  # Tests that decode live pictures and sound in real time count for several of ctest's
  # slots, so that a full machine runs fewer of them at once.
  if(T_PROCESSORS)
    list(APPEND props PROCESSORS ${T_PROCESSORS})
  endif()
  set_target_properties(${name} PROPERTIES STB_TEST ON)  # left out of the `box` target
  # Parameterised cases are named by their name generators; the value itself stays out.
  # The cases are listed when the program is linked, side by side with the rest of the
  # build, rather than one program after another when ctest starts (under qemu-user a
  # listing takes seconds). The timeout only catches a hang on a loaded machine.
  gtest_discover_tests(${name} DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 300 NO_PRETTY_VALUES PROPERTIES ${props})
  # Each case above runs in a process of its own, which hides what one case leaves behind
  # for the next (a process-wide object, a screen's old pixels): the program also runs
  # once whole, its cases in turn, with room for all of them. Once is enough: the host
  # build runs it; the sanitizer builds and the mipsel build under qemu-user, which run
  # every case at several times the cost, leave it out.
  if(NOT T_CASES_APART AND NOT STB_SANITIZE AND NOT STB_TSAN AND NOT CMAKE_CROSSCOMPILING)
    math(EXPR whole_timeout "${T_TIMEOUT} * 6")
    if(NOT T_WHOLE_PARTS OR T_WHOLE_PARTS LESS 2)
      add_test(NAME ${name}.whole COMMAND ${name})
      set_tests_properties(${name}.whole PROPERTIES ${props} TIMEOUT ${whole_timeout})
    else()
      foreach(part RANGE 1 ${T_WHOLE_PARTS})
        math(EXPR shard "${part} - 1")
        add_test(NAME ${name}.whole.${part} COMMAND ${name})
        set_tests_properties(${name}.whole.${part} PROPERTIES ${props} TIMEOUT ${whole_timeout}
          ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_WHOLE_PARTS};GTEST_SHARD_INDEX=${shard}")
      endforeach()
    endif()
  endif()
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

# stb_add_fuzz_target(<name> SOURCES ... [LIBS ...] [INSTRUMENT ...])
# A libFuzzer program (clang, with STB_FUZZ); the INSTRUMENT libraries get the fuzzer's
# coverage instrumentation, so the parser under test guides it.
function(stb_add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INSTRUMENT" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  foreach(lib IN LISTS F_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endfunction()

# stb_add_box_target(): the target `box`, every program and loadable library the build
# makes (the box's programs, the stand-in platform's commands and modules) but the tests
# and benchmarks. scripts/run builds it; the tests are scripts/test's. Called once, after
# every folder was added.
function(stb_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    stb_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
function(stb_add_box_target)
  stb_collect_targets("${CMAKE_SOURCE_DIR}" all)
  add_custom_target(box)
  foreach(t IN LISTS all)
    get_target_property(type ${t} TYPE)
    get_target_property(test ${t} STB_TEST)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|MODULE_LIBRARY|SHARED_LIBRARY)$" AND NOT test AND NOT excluded)
      add_dependencies(box ${t})
    endif()
  endforeach()
endfunction()
