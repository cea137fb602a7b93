# Run by cpack (CPACK_POST_BUILD_SCRIPTS) on the finished .deb files: cpack
# counts a symbolic link at the size of the file it points to, so the
# libraries' soname links inflated Installed-Size. Each package is unpacked
# and built again with the figure dpkg's own tools give: per regular file its
# size rounded up to KiB, one KiB per link or folder.
foreach(_deb ${CPACK_PACKAGE_FILES})
    if(NOT _deb MATCHES "\\.deb$")
        continue()
    endif()
    set(_tree "${_deb}.tree")
    file(REMOVE_RECURSE "${_tree}")
    execute_process(COMMAND dpkg-deb -R "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND sh -c "find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\\n' |
                       awk '{ s += ($1 == \"f\") ? int(($2 + 1023) / 1024) : 1 } END { print s + 0 }'"
        WORKING_DIRECTORY "${_tree}" OUTPUT_VARIABLE _kib OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    file(READ "${_tree}/DEBIAN/control" _control)
    string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${_kib}" _control "${_control}")
    file(WRITE "${_tree}/DEBIAN/control" "${_control}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${_tree}" "${_deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${_tree}")
endforeach()
