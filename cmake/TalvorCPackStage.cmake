# SPDX-License-Identifier: AGPL-3.0-or-later
# Read by cpack when it makes the Debian package: the package holds the tree that
# scripts/package.sh staged and names in TALVOR_DEB_ROOT.
if(NOT DEFINED ENV{TALVOR_DEB_ROOT} OR NOT IS_DIRECTORY "$ENV{TALVOR_DEB_ROOT}")
    message(FATAL_ERROR "No staged package tree: make the packages with ./talvor package (scripts/package.sh)")
endif()
set(CPACK_INSTALLED_DIRECTORIES "$ENV{TALVOR_DEB_ROOT};/")
