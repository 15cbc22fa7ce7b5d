# Helpers for the project's targets.

# Collects the files that match the given patterns below ADir (recursively, re-globbed at
# build time so that a new file reconfigures), sorted, into the variable AOut.
function(melodrift_glob AOut ADir)
    set(patterns)
    foreach(pattern IN LISTS ARGN)
        list(APPEND patterns "${ADir}/${pattern}")
    endforeach()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${patterns})
    list(SORT files)
    set(${AOut} ${files} PARENT_SCOPE)
endfunction()

# melodrift_add_library(AName SOURCES ... [INCLUDE_DIRS ...] [PUBLIC_LINK ...] [LINK ...]
#                       [PUBLIC_DEFINITIONS ...] [DEFINITIONS ...])
# A STATIC library. Its include directories are PUBLIC; PUBLIC_LINK and PUBLIC_DEFINITIONS are
# what its own headers need, so its users get them too; LINK and DEFINITIONS are its sources'
# alone (a static library still passes LINK on to the final link, but not the headers).
# While a layer has no sources yet (only headers, or nothing), it is an INTERFACE library
# with the public usage requirements, so that everything above it still configures.
function(melodrift_add_library AName)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" ""
        "SOURCES;INCLUDE_DIRS;PUBLIC_LINK;LINK;PUBLIC_DEFINITIONS;DEFINITIONS")
    if(ARG_SOURCES)
        add_library(${AName} STATIC ${ARG_SOURCES})
        set(scope PUBLIC)
        set(private_scope PRIVATE)
        target_link_libraries(${AName} PRIVATE melodrift_options)
    else()
        message(STATUS "Melodrift: ${AName} has no sources yet; it is an interface library for now")
        add_library(${AName} INTERFACE)
        set(scope INTERFACE)
        set(private_scope INTERFACE)
    endif()
    if(ARG_INCLUDE_DIRS)
        target_include_directories(${AName} ${scope} ${ARG_INCLUDE_DIRS})
    endif()
    if(ARG_PUBLIC_LINK)
        target_link_libraries(${AName} ${scope} ${ARG_PUBLIC_LINK})
    endif()
    if(ARG_LINK)
        target_link_libraries(${AName} ${private_scope} ${ARG_LINK})
    endif()
    if(ARG_PUBLIC_DEFINITIONS)
        target_compile_definitions(${AName} ${scope} ${ARG_PUBLIC_DEFINITIONS})
    endif()
    if(ARG_DEFINITIONS AND ARG_SOURCES)
        target_compile_definitions(${AName} PRIVATE ${ARG_DEFINITIONS})
    endif()
endfunction()
