# Warnings for the project's own code, set on each of its targets. No target of ours compiles
# JUCE's module sources (they compile inside JUCE's own targets: the plug-in's shared code and
# the test host), so the flags never reach code that is not ours to fix.
set(CORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wconversion
    -Wno-sign-conversion -Wunused -Woverloaded-virtual -Wnull-dereference)
if(CORVANE_WERROR)
    list(APPEND CORVANE_WARNING_FLAGS -Werror)
endif()

function(corvane_warnings target)
    target_compile_options(${target} PRIVATE ${CORVANE_WARNING_FLAGS})
endfunction()

# Code the tools share (the demo phrase) but the plug-in never runs: compiled into each
# executable that needs it, so it stays out of the plug-in binaries.
function(corvane_use_tool_common target)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tools/common/DemoPhrase.cpp")
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tools")
endfunction()

# The allocator and lock interposer behind RealtimeGuard replaces malloc and the pthread locks,
# which a sanitizer intercepts itself (its interceptors are weak symbols the interposer would
# shadow). In sanitizer builds the sanitizer is the check, so the tests that use it and the interposer stay out.
function(corvane_tests_without_interposer)
    if(TARGET corvane_tests)
        set_source_files_properties(
            "${PROJECT_SOURCE_DIR}/tests/support/RealtimeGuard.cpp"
            "${PROJECT_SOURCE_DIR}/tests/test_realtime.cpp"
            "${PROJECT_SOURCE_DIR}/tests/test_editor_realtime.cpp"
            "${PROJECT_SOURCE_DIR}/tests/test_clap_realtime.cpp"
            TARGET_DIRECTORY corvane_tests
            PROPERTIES HEADER_FILE_ONLY ON)
    endif()
    # The test host watches its audio thread with the same interposer: it gets a guard that
    # records nothing instead.
    if(TARGET corvane_host_code)
        set_source_files_properties(
            "${PROJECT_SOURCE_DIR}/tests/support/RealtimeGuard.cpp"
            TARGET_DIRECTORY corvane_host_code
            PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(corvane_host_code PRIVATE "${PROJECT_SOURCE_DIR}/tools/host/interposer-off/RealtimeGuardOff.cpp")
    endif()
endfunction()
