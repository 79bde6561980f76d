# A build without GoogleTest (the box as scripts/run builds it, before scripts/test has
# installed the test packages): the box configures and builds as with it, the tests and
# benchmarks left out.

# GoogleTest's targets stand empty, so that the folders' test programs and test support
# configure as they are; none of them is built (stb_leave_tests_out), and the box's
# programs link none of them.
foreach(target GTest::gtest GTest::gmock GTest::gtest_main)
  add_library(${target} INTERFACE IMPORTED)
endforeach()
message(STATUS "GoogleTest is missing: the tests and benchmarks are left out (scripts/test installs it)")

# Configured again when a package comes or goes (scripts/test installing GoogleTest after
# scripts/run built the box), so the tests come in then.
if(EXISTS /var/lib/dpkg/status)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /var/lib/dpkg/status)
endif()

# Called once every folder was added: the tests and the static libraries (test support
# among them) leave the default build; the box's programs still build what they link.
function(stb_leave_tests_out)
  stb_collect_targets("${CMAKE_SOURCE_DIR}" all)
  foreach(target IN LISTS all)
    get_target_property(type ${target} TYPE)
    get_target_property(test ${target} STB_TEST)
    if(test OR type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$")
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endfunction()
