# Sanitizer builds with clang: CORVANE_SANITIZE=address,undefined or CORVANE_SANITIZE=thread
# instruments everything (the JUCE modules compiled into the plug-in's shared-code target, and
# through it our library and every program that links it, so the runtime sees every access),
# and CORVANE_FUZZ adds the libFuzzer state fuzzer on top of an AddressSanitizer build. Included after the targets exist, because it
# adjusts them.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread (clang)")
option(CORVANE_FUZZ "Build the saved-state fuzzer (clang's libFuzzer; needs CORVANE_SANITIZE with address)" OFF)

if(CORVANE_SANITIZE STREQUAL "")
    if(CORVANE_FUZZ)
        message(FATAL_ERROR "CORVANE_FUZZ needs CORVANE_SANITIZE=address,undefined")
    endif()
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORVANE_SANITIZE is set up for clang (e.g. CXX=clang++-22)")
endif()

set(corvane_sanitize_flags -fsanitize=${CORVANE_SANITIZE} -fno-omit-frame-pointer -g)
if(CORVANE_FUZZ)
    # Coverage feedback from every function the fuzzer's input reaches, JUCE's included.
    list(APPEND corvane_sanitize_flags -fsanitize=fuzzer-no-link)
endif()

# Same reason as in the RealtimeSanitizer build: JUCE 7.0.5's headers need these with today's clang.
set(corvane_sanitize_juce_options -fdelayed-template-parsing -Wno-deprecated-literal-operator)

target_compile_options(VeskCorvane PUBLIC ${corvane_sanitize_flags} ${corvane_sanitize_juce_options})
target_link_options(VeskCorvane INTERFACE -fsanitize=${CORVANE_SANITIZE})
target_compile_definitions(VeskCorvane PUBLIC CORVANE_SANITIZED=1)
if(TARGET corvane-host)
    target_compile_options(corvane-host PRIVATE ${corvane_sanitize_flags} ${corvane_sanitize_juce_options})
    target_link_options(corvane-host PRIVATE -fsanitize=${CORVANE_SANITIZE})
endif()
# Plug-in bundles take the runtime from the program that loads them (see CorvaneRtsan.cmake).
foreach(format VST3 LV2 Standalone CLAP)
    if(TARGET VeskCorvane_${format})
        target_link_options(VeskCorvane_${format} PRIVATE -Wl,-z,undefs)
    endif()
endforeach()
if(TARGET juce_lv2_helper)
    target_link_options(juce_lv2_helper PRIVATE -fsanitize=${CORVANE_SANITIZE})
endif()

corvane_tests_without_interposer()

if(CORVANE_FUZZ)
    if(NOT CORVANE_SANITIZE MATCHES "address")
        message(FATAL_ERROR "CORVANE_FUZZ needs CORVANE_SANITIZE with address")
    endif()
    add_executable(corvane-state-fuzz "${PROJECT_SOURCE_DIR}/tests/fuzz/StateFuzzer.cpp")
    corvane_warnings(corvane-state-fuzz)
    target_link_libraries(corvane-state-fuzz PRIVATE corvane_core)
    target_link_options(corvane-state-fuzz PRIVATE -fsanitize=fuzzer)
endif()
