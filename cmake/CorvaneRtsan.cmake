# RealtimeSanitizer build (clang 20 or newer): every function marked CORVANE_NONBLOCKING
# (src/util/RealtimeAnnotations.h) aborts the process with a report when it reaches an
# allocation, a lock or a blocking system call at run time. Included after the targets
# exist, because it adjusts them.
option(CORVANE_RTSAN "Build with clang's RealtimeSanitizer (-fsanitize=realtime)" OFF)

if(NOT CORVANE_RTSAN)
    return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 20)
    message(FATAL_ERROR "CORVANE_RTSAN needs clang 20 or newer (e.g. CXX=clang++-22), "
                        "not ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
endif()

# [[clang::nonblocking]] also makes clang check at compile time that every callee is known
# non-blocking, which none of JUCE or the stages declare; the run-time check sees what is
# really reached, so that one is what counts.
set(corvane_rtsan_compile_options -fsanitize=realtime -Wno-function-effects)

# JUCE 7.0.5's AudioPluginInstance has a template constructor that today's clang rejects
# before it is ever instantiated; parsing template bodies only when they are used lets
# the JUCE headers through. The literal-operator notes are JUCE's too.
set(corvane_rtsan_juce_options -fdelayed-template-parsing -Wno-deprecated-literal-operator)
target_compile_options(VeskCorvane PRIVATE ${corvane_rtsan_compile_options}
                                   PUBLIC ${corvane_rtsan_juce_options})
target_compile_options(corvane_core PRIVATE ${corvane_rtsan_compile_options})
if(TARGET corvane-host)
    target_compile_options(corvane-host PRIVATE ${corvane_rtsan_juce_options})
endif()
target_compile_definitions(VeskCorvane PUBLIC CORVANE_RTSAN=1)
# Every program that links the instrumented code needs the runtime. Plug-in bundles are
# shared libraries, which never carry it: theirs come from the loading program, so this
# build's bundles load only into programs built with the sanitizer (JUCE links them with
# --no-undefined, which the later -z undefs lifts).
target_link_options(VeskCorvane INTERFACE -fsanitize=realtime)
foreach(format VST3 LV2 CLAP)
    if(TARGET VeskCorvane_${format})
        target_link_options(VeskCorvane_${format} PRIVATE -Wl,-z,undefs)
    endif()
endforeach()

# JUCE's LV2 metadata step loads the built bundle, so it has to provide the runtime.
if(TARGET juce_lv2_helper)
    target_link_options(juce_lv2_helper PRIVATE -fsanitize=realtime)
endif()

if(TARGET corvane_tests)
    target_compile_options(corvane_tests PRIVATE ${corvane_rtsan_compile_options})
    target_compile_definitions(corvane_tests PRIVATE CORVANE_RTSAN=1)
endif()
corvane_tests_without_interposer()
