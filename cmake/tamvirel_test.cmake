# The one way a test of the tree is registered with CTest, with the time it may take.
#
#   tamvirel_test(<target> TIMEOUT <seconds> [COST <n>] [RESOURCE_LOCK <name>])
#       every case of the GoogleTest executable <target> is a CTest test of its own
#   tamvirel_test(<name> TIMEOUT <seconds> [COST <n>] [RESOURCE_LOCK <name>] COMMAND <command>...)
#       one test <name> that runs <command>
#
# TIMEOUT is how long one case may run on a busy machine in the sanitizer build, where every test
# runs. COST puts the long tests first in a run that has no timings of its own yet (a fresh
# build), so that they do not start last and keep the run waiting. RESOURCE_LOCK keeps the tests
# that name the same lock from running at the same time.
include(GoogleTest)

function(tamvirel_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;COST;RESOURCE_LOCK" "COMMAND")
    if(NOT arg_TIMEOUT)
        message(FATAL_ERROR "tamvirel_test(${name}): TIMEOUT is required")
    endif()
    set(properties TIMEOUT ${arg_TIMEOUT})
    if(arg_COST)
        list(APPEND properties COST ${arg_COST})
    endif()
    if(arg_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${arg_RESOURCE_LOCK})
    endif()
    if(arg_COMMAND)
        add_test(NAME ${name} COMMAND ${arg_COMMAND})
        set_tests_properties(${name} PROPERTIES ${properties})
    else()
        # Listing a sanitized executable's cases at build time can take more than the default 5 s
        # on a busy machine.
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
    endif()
endfunction()
