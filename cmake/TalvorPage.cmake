# The page the plug-in shows is one self-contained HTML document (no file is loaded at run time).
# Its source is kept in parts under Source/page: markup.html with three placeholders, the style
# sheets and the script files. This file joins them:
#   @TALVOR_STYLE@    the style sheets, in TALVOR_PAGE_STYLES order (one <style> element)
#   @TALVOR_SCRIPT@   the script files, in TALVOR_PAGE_SCRIPTS order (one <script> element)
#   @TALVOR_VERSION@  the project's version (anywhere in the document)
#
# Included from CMakeLists.txt, talvor_add_page(<target> <output>) adds a target that writes the
# document whenever a part changes. Run as a script it writes one document:
#   cmake -DTALVOR_PAGE_OUTPUT=<file> -DTALVOR_VERSION=<x.y.z> -P cmake/TalvorPage.cmake

if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.22)   # the project's policies: @...@ in arguments stays text
endif()

set(TALVOR_PAGE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../Source/page")
set(TALVOR_PAGE_STYLES base.css instrument.css dialogs.css)
# Every file but the last only defines (TalvorCommon, create...); main.js builds and starts the page.
set(TALVOR_PAGE_SCRIPTS
    common.js bridge.js state.js elements.js render.js keeper.js waveform.js archive.js archive-edits.js menu.js update.js
    demo.js interactions.js main.js)

# Joins the files of one folder, a blank line between two files.
function(_talvor_page_join out folder)
    set(text "")
    foreach(name IN LISTS ARGN)
        file(READ "${TALVOR_PAGE_SOURCE_DIR}/${folder}/${name}" part)
        if(NOT text STREQUAL "")
            string(APPEND text "\n")
        endif()
        string(APPEND text "${part}")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(talvor_assemble_page output version)
    file(READ "${TALVOR_PAGE_SOURCE_DIR}/markup.html" page)
    _talvor_page_join(style style ${TALVOR_PAGE_STYLES})
    _talvor_page_join(script script ${TALVOR_PAGE_SCRIPTS})
    foreach(placeholder TALVOR_STYLE TALVOR_SCRIPT)
        string(FIND "${page}" "@${placeholder}@\n" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "Source/page/markup.html has no line @${placeholder}@")
        endif()
    endforeach()
    # The parts end with a newline, which takes the place of the placeholder's own.
    string(REPLACE "@TALVOR_STYLE@\n" "${style}" page "${page}")
    string(REPLACE "@TALVOR_SCRIPT@\n" "${script}" page "${page}")
    string(REPLACE "@TALVOR_VERSION@" "${version}" page "${page}")
    string(FIND "${page}" "@TALVOR_" left)
    if(NOT left EQUAL -1)
        string(SUBSTRING "${page}" ${left} 40 what)
        message(FATAL_ERROR "the assembled page still holds a placeholder: ${what}")
    endif()
    # Written beside the output and renamed over it, so nobody reads half a page.
    file(WRITE "${output}.part" "${page}")
    file(RENAME "${output}.part" "${output}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
    if(NOT TALVOR_PAGE_OUTPUT OR NOT TALVOR_VERSION)
        message(FATAL_ERROR "usage: cmake -DTALVOR_PAGE_OUTPUT=<file> -DTALVOR_VERSION=<x.y.z> -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    talvor_assemble_page("${TALVOR_PAGE_OUTPUT}" "${TALVOR_VERSION}")
    return()
endif()

# A target <name> that writes the document to <output> with the project's version.
function(talvor_add_page name output)
    set(parts "${TALVOR_PAGE_SOURCE_DIR}/markup.html")
    foreach(f IN LISTS TALVOR_PAGE_STYLES)
        list(APPEND parts "${TALVOR_PAGE_SOURCE_DIR}/style/${f}")
    endforeach()
    foreach(f IN LISTS TALVOR_PAGE_SCRIPTS)
        list(APPEND parts "${TALVOR_PAGE_SOURCE_DIR}/script/${f}")
    endforeach()
    add_custom_command(OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DTALVOR_PAGE_OUTPUT=${output}" "-DTALVOR_VERSION=${PROJECT_VERSION}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        DEPENDS ${parts} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Assembling the page ${output}"
        VERBATIM)
    add_custom_target(${name} DEPENDS "${output}")
endfunction()
