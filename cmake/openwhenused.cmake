# A library that only a face which is off by default needs is opened by that face when
# it first calls it, not linked: a program that leaves the face off never loads it, nor
# what it brings (GnuTLS, OpenSSL). The target gets the headers and the library's
# versioned name (LEVMARK_<PREFIX>_SONAME) to open; PREFIX is a pkg_check_modules prefix.
function(levmark_open_when_used target prefix)
    list(GET ${prefix}_LINK_LIBRARIES 0 linked)
    # Opened by the name the linker would have recorded, the library's own SONAME.
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${linked}" OUTPUT_VARIABLE headers ERROR_QUIET)
    string(REGEX MATCH "SONAME +([^ \n]+)" found "${headers}")
    set(soname "${CMAKE_MATCH_1}")
    if(NOT soname)
        message(FATAL_ERROR "${prefix}: ${linked} names no SONAME")
    endif()
    # dpkg-shlibdeps sees only what is linked: the Debian package must still depend on
    # the package that holds the library (cmake/package.cmake adds it).
    get_filename_component(directory "${linked}" DIRECTORY)
    find_program(DPKG_QUERY dpkg-query)
    if(DPKG_QUERY)
        execute_process(COMMAND ${DPKG_QUERY} -S "${directory}/${soname}" OUTPUT_VARIABLE owner ERROR_QUIET)
        if(owner MATCHES "^([^:,]+)")
            set(package "${CMAKE_MATCH_1}")
            execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${Version}" ${package} OUTPUT_VARIABLE version ERROR_QUIET)
            # The upstream version, without epoch or Debian revision.
            string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
            string(REGEX REPLACE "-[^-]*$" "" version "${version}")
            set_property(GLOBAL APPEND PROPERTY LEVMARK_OPENED_PACKAGES "${package} (>= ${version})")
        endif()
    endif()
    target_include_directories(${target} SYSTEM PRIVATE ${${prefix}_INCLUDE_DIRS})
    target_compile_definitions(${target} PRIVATE LEVMARK_${prefix}_SONAME="${soname}")
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
