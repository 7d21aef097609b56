# SPDX-License-Identifier: AGPL-3.0-or-later
#
# The release packages: the tarball and the Debian package that scripts/package.sh makes.
#
# The script stages the files a package ships (bundles and app with their debug information split
# off, desktop entry, icon, copyright) into a tree of its own; CPack turns that tree into the
# Debian package, adds the control data and computes the dependencies with dpkg-shlibdeps. The
# package is made from the staged tree rather than from install rules so that the .deb and the
# tarball hold the very same stripped files.
#
# Everything the script needs to know about the build is written to talvor-package.env beside it.

set(TALVOR_PACKAGE_FILE_NAME "Talvor-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")

# JUCE builds the web view's helper program and embeds it in the plug-in as data, where stripping
# the plug-in cannot reach it: link it stripped, so no shipped program carries debug information.
if(TARGET juce_linux_subprocess_helper)
    target_link_options(juce_linux_subprocess_helper PRIVATE -s)
endif()

file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/talvor-package.env" CONTENT
"TALVOR_VERSION=${PROJECT_VERSION}
TALVOR_PACKAGE_FILE_NAME=${TALVOR_PACKAGE_FILE_NAME}
TALVOR_BUILD_DIR=${CMAKE_BINARY_DIR}
TALVOR_VST3_BINARY=$<TARGET_FILE:Talvor_VST3>
TALVOR_LV2_BINARY=$<TARGET_FILE:Talvor_LV2>
TALVOR_APP=$<TARGET_FILE:Talvor_Standalone>
TALVOR_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
TALVOR_MAINTAINER=Vonmir Audio <support@vonmir-audio.example>
")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "talvor")
set(CPACK_PACKAGE_VENDOR "Vonmir Audio")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Vonmir Audio <support@vonmir-audio.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "destructive audio effect plug-in (VST3, LV2, standalone)")
set(CPACK_PACKAGE_DESCRIPTION
"Talvor runs a sound through four destructive engines in a chosen order:
Erosion (saturation with a tone tilt), Scatter (grains replayed from the last
seconds, with stutters), Veil (filters moved by the input's envelope and a
tempo-locked oscillator) and Mirror (a comb-and-allpass space with a reversed
layer, ducked by the sidechain). No control sets an engine directly: a
fracture draws random settings, and a keeper decides after 2.6 seconds
whether the result is kept as a remnant in an archive shared by every
instance, or lost.

This package installs Talvor as a VST3 plug-in, an LV2 plug-in and a
standalone application for ALSA. Its window is a web page shown in
WebKitGTK, with a drawn interface where no web view can run.")

# The staged tree is the whole package; the project's install rules (it has none) take no part.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/TalvorCPackStage.cmake")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vonmir-audio.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens GTK and WebKitGTK at run time (dlopen), so dpkg-shlibdeps cannot see them, and by
# their unversioned names (libwebkit2gtk-4.1.so, libgtk-3.so), which only the -dev packages
# install. Without them the window falls back to its drawn interface: a recommendation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libwebkit2gtk-4.1-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

include(CPack)
