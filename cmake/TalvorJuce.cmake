# Makes the JUCE 8 CMake API and modules available.
#
# TALVOR_JUCE_DIR may point at a JUCE 8 source checkout (it has a CMakeLists.txt) or at a folder
# holding modules/ and extras/Build/CMake/ (what scripts/setup-deps.sh unpacks into .deps/juce8).
# The Debian packages' helper binaries need a newer glibc than Debian 12 has, so in the second
# case juceaide is taken from TALVOR_JUCEAIDE (Debian 12's own juce-modules-source package).

set(TALVOR_JUCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/.deps/juce8" CACHE PATH "JUCE 8 source checkout or unpacked modules")
set(TALVOR_JUCEAIDE "/usr/lib/x86_64-linux-gnu/juce/juceaide" CACHE FILEPATH "juceaide used with unpacked modules")

if(EXISTS "${TALVOR_JUCE_DIR}/CMakeLists.txt")
    add_subdirectory("${TALVOR_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    return()
endif()

set(_juce_cmake "${TALVOR_JUCE_DIR}/extras/Build/CMake")
if(NOT EXISTS "${_juce_cmake}/JUCEUtils.cmake" OR NOT EXISTS "${TALVOR_JUCE_DIR}/modules/juce_core")
    message(FATAL_ERROR "JUCE 8 not found in ${TALVOR_JUCE_DIR}: run scripts/setup-deps.sh or set TALVOR_JUCE_DIR")
endif()
if(NOT EXISTS "${TALVOR_JUCEAIDE}")
    message(FATAL_ERROR "juceaide not found at ${TALVOR_JUCEAIDE} (Debian package juce-modules-source)")
endif()

if(NOT TARGET juce::juceaide)
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${TALVOR_JUCEAIDE}")
endif()

set(JUCE_MODULES_DIR "${TALVOR_JUCE_DIR}/modules" CACHE INTERNAL "The path to JUCE modules")
include("${_juce_cmake}/JUCEModuleSupport.cmake")
include("${_juce_cmake}/JUCEUtils.cmake")

foreach(_module juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
                juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
                juce_audio_utils juce_audio_plugin_client juce_dsp)
    juce_add_module("${JUCE_MODULES_DIR}/${_module}" ALIAS_NAMESPACE juce)
endforeach()
