# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree before it is
# packaged: strips every ELF file, so the packages carry no debug symbols and
# their Installed-Size is counted from the stripped files.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file ${_files})
    if(NOT IS_SYMLINK "${_file}")
        file(READ "${_file}" _magic LIMIT 4 HEX)
        if(_magic STREQUAL "7f454c46")
            execute_process(COMMAND strip --strip-unneeded --remove-section=.comment
                                    --remove-section=.note "${_file}" COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endif()
endforeach()
