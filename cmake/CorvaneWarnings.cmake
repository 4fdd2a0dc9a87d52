# Warnings apply to the project's own sources only: JUCE's module sources are
# compiled inside the same targets and are not ours to fix.
set(CORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wconversion
    -Wno-sign-conversion -Wunused -Woverloaded-virtual -Wnull-dereference)
if(CORVANE_WERROR)
    list(APPEND CORVANE_WARNING_FLAGS -Werror)
endif()

function(corvane_own_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${CORVANE_WARNING_FLAGS}")
endfunction()

# Executables (tests, tools) reuse the plug-in's shared-code library, which
# already holds the compiled JUCE modules; they take its include folders and
# definitions so they see exactly the configuration the plug-in was built with.
function(corvane_link_shared_code target)
    target_link_libraries(${target} PRIVATE VeskCorvane)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:VeskCorvane,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:VeskCorvane,COMPILE_DEFINITIONS>)
endfunction()

# Code the tools share (the demo phrase) but the plug-in never runs: compiled into each
# executable that needs it, so it stays out of the plug-in binaries.
function(corvane_use_tool_common target)
    set(tool_common_sources "${PROJECT_SOURCE_DIR}/tools/common/DemoPhrase.cpp")
    target_sources(${target} PRIVATE ${tool_common_sources})
    corvane_own_sources(${tool_common_sources})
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
            TARGET_DIRECTORY corvane_tests
            PROPERTIES HEADER_FILE_ONLY ON)
    endif()
    # The test host watches its audio thread with the same interposer: it gets a guard that
    # records nothing instead.
    if(TARGET corvane-host)
        set_source_files_properties(
            "${PROJECT_SOURCE_DIR}/tests/support/RealtimeGuard.cpp"
            TARGET_DIRECTORY corvane-host
            PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(corvane-host PRIVATE "${PROJECT_SOURCE_DIR}/tools/host/interposer-off/RealtimeGuardOff.cpp")
    endif()
endfunction()
