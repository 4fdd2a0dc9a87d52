# The CLAP format comes from clap-juce-extensions (third_party/clap-juce-extensions, with the CLAP
# SDK and clap-helpers inside it), built from the checkout: nothing is fetched at configure time.
# EXCLUDE_FROM_ALL keeps the SDK's own install rules (headers, pkg-config) out of `cmake --install`.
add_subdirectory("${PROJECT_SOURCE_DIR}/third_party/clap-juce-extensions"
    "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)

# Adds <plugin>_CLAP beside JUCE's format targets. The wrapper's own sources are not ours to fix:
# their warnings are silenced on the CLAP target and on the extensions library only.
function(corvane_add_clap plugin_target)
    clap_juce_extensions_plugin(TARGET ${plugin_target} ${ARGN})
    foreach(third_party_target IN ITEMS ${plugin_target}_CLAP clap_juce_extensions)
        target_compile_options(${third_party_target} PRIVATE -w)
    endforeach()
endfunction()

# The tests host the built .clap themselves (tests/clap_host.h), on the CLAP headers alone.
function(corvane_clap_tests)
    if(NOT TARGET corvane_tests)
        return()
    endif()
    # Xlib: the window test plays the host's side of the window (its X11 parent and a click).
    find_package(X11 REQUIRED)
    target_link_libraries(corvane_tests PRIVATE clap ${CMAKE_DL_LIBS} X11::X11)
    target_compile_definitions(corvane_tests PRIVATE
        "CORVANE_CLAP_FILE=\"$<TARGET_FILE:VeskCorvane_CLAP>\"")
    add_dependencies(corvane_tests VeskCorvane_CLAP)
endfunction()
