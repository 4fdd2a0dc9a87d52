# `cmake --install` puts the plug-ins where hosts look for them. With no prefix chosen at
# configure time it installs for the current user (prefix = the home folder): ~/.vst3, ~/.lv2,
# ~/.clap and the Standalone in ~/.local/bin on Linux; ~/Library/Audio/Plug-Ins/... and ~/Applications
# on macOS. A system-wide install names the prefix and the folders, e.g.
#   cmake --install build --prefix /usr/local   (after configuring with
#   -DCORVANE_VST3_INSTALL_DIR=lib/vst3 -DCORVANE_LV2_INSTALL_DIR=lib/lv2 -DCORVANE_CLAP_INSTALL_DIR=lib/clap
#   -DCORVANE_STANDALONE_INSTALL_DIR=bin)
# Relative folders are taken from the prefix, absolute ones as they are.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND DEFINED ENV{HOME})
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix (default: the home folder, for this user's hosts)" FORCE)
endif()

if(APPLE)
    set(corvane_default_vst3_dir "Library/Audio/Plug-Ins/VST3")
    set(corvane_default_lv2_dir "Library/Audio/Plug-Ins/LV2")
    set(corvane_default_clap_dir "Library/Audio/Plug-Ins/CLAP")
    set(corvane_default_standalone_dir "Applications")
    set(CORVANE_AU_INSTALL_DIR "Library/Audio/Plug-Ins/Components" CACHE STRING "Folder the Audio Unit is installed into")
else()
    set(corvane_default_vst3_dir ".vst3")
    set(corvane_default_lv2_dir ".lv2")
    set(corvane_default_clap_dir ".clap")
    set(corvane_default_standalone_dir ".local/bin")
endif()
set(CORVANE_VST3_INSTALL_DIR "${corvane_default_vst3_dir}" CACHE STRING "Folder the VST3 bundle is installed into")
set(CORVANE_LV2_INSTALL_DIR "${corvane_default_lv2_dir}" CACHE STRING "Folder the LV2 bundle is installed into")
set(CORVANE_CLAP_INSTALL_DIR "${corvane_default_clap_dir}" CACHE STRING "Folder the CLAP plug-in is installed into")
set(CORVANE_STANDALONE_INSTALL_DIR "${corvane_default_standalone_dir}" CACHE STRING "Folder the Standalone is installed into")

# A plug-in bundle is a folder: copying a new build over an older one would keep files the new
# one no longer has, so the installed bundle is removed first and the new one copied whole.
# SINGLE_FILE: the plug-in is one file (the CLAP on Linux), installed the same way.
function(corvane_install_bundle format_target destination)
    cmake_parse_arguments(PARSE_ARGV 2 arg "SINGLE_FILE" "" "")
    set(artefact "$<TARGET_GENEX_EVAL:${format_target},$<TARGET_PROPERTY:${format_target},JUCE_PLUGIN_ARTEFACT_FILE>>")
    install(CODE "
        get_filename_component(corvane_bundle_name \"${artefact}\" NAME)
        if(IS_ABSOLUTE \"${destination}\")
            set(corvane_bundle_dir \"\$ENV{DESTDIR}${destination}\")
        else()
            set(corvane_bundle_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")
        endif()
        if(EXISTS \"\${corvane_bundle_dir}/\${corvane_bundle_name}\")
            message(STATUS \"Removing the installed \${corvane_bundle_dir}/\${corvane_bundle_name}\")
            file(REMOVE_RECURSE \"\${corvane_bundle_dir}/\${corvane_bundle_name}\")
        endif()")
    if(arg_SINGLE_FILE)
        install(PROGRAMS "${artefact}" DESTINATION "${destination}")
    else()
        install(DIRECTORY "${artefact}" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS)
    endif()
endfunction()

if(TARGET VeskCorvane_VST3)
    corvane_install_bundle(VeskCorvane_VST3 "${CORVANE_VST3_INSTALL_DIR}")
endif()
if(TARGET VeskCorvane_LV2)
    corvane_install_bundle(VeskCorvane_LV2 "${CORVANE_LV2_INSTALL_DIR}")
endif()
if(TARGET VeskCorvane_CLAP)
    if(APPLE)
        corvane_install_bundle(VeskCorvane_CLAP "${CORVANE_CLAP_INSTALL_DIR}")
    else()
        corvane_install_bundle(VeskCorvane_CLAP "${CORVANE_CLAP_INSTALL_DIR}" SINGLE_FILE)
    endif()
endif()
if(TARGET VeskCorvane_AU)
    corvane_install_bundle(VeskCorvane_AU "${CORVANE_AU_INSTALL_DIR}")
endif()
if(TARGET VeskCorvane_Standalone)
    # A program on Linux, an application bundle on macOS.
    install(TARGETS VeskCorvane_Standalone
        RUNTIME DESTINATION "${CORVANE_STANDALONE_INSTALL_DIR}"
        BUNDLE DESTINATION "${CORVANE_STANDALONE_INSTALL_DIR}")
endif()
