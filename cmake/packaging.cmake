# Installation and packaging of the SDK: public headers, the two shared
# libraries with their CMake package and pkg-config files, the importer module
# and the host; `cpack -G DEB` turns the same tree into a Debian package.
include(CMakePackageConfigHelpers)

set(SCENE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/scene_assimp)

# Installed programs find the libraries relative to themselves, wherever the
# prefix is.
file(RELATIVE_PATH _scene_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH _scene_plugin_to_lib /${SCENE_INSTALL_PLUGINDIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(scene-import PROPERTIES INSTALL_RPATH "$ORIGIN/${_scene_bin_to_lib}")
set_target_properties(scene_assimp PROPERTIES INSTALL_RPATH "$ORIGIN/${_scene_plugin_to_lib}")

install(TARGETS base1 scene scene_gltf EXPORT scene_assimpTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT sdk
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS scene_assimp LIBRARY DESTINATION ${SCENE_INSTALL_PLUGINDIR} COMPONENT runtime)
install(TARGETS scene-import RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Public headers only: the sources' private headers and the module's (the
# only ones that see assimp) stay behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/base/include/ ${PROJECT_SOURCE_DIR}/scene/include/
                  ${PROJECT_SOURCE_DIR}/gltf/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT sdk
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def")

install(EXPORT scene_assimpTargets NAMESPACE scene_assimp:: DESTINATION ${SCENE_INSTALL_CMAKEDIR}
        COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/scene_assimpConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/scene_assimpConfig.cmake
                              INSTALL_DESTINATION ${SCENE_INSTALL_CMAKEDIR}
                              PATH_VARS SCENE_INSTALL_PLUGINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/scene_assimpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/scene_assimpConfig.cmake
              ${PROJECT_BINARY_DIR}/scene_assimpConfigVersion.cmake
        DESTINATION ${SCENE_INSTALL_CMAKEDIR} COMPONENT sdk)

# pkg-config: scene_assimp (the scene library, which brings base1) and
# scene_assimp-base1 alone.
set(SCENE_PC_SANITIZE "")
if(SCENE_SANITIZE)
    set(SCENE_PC_SANITIZE " -fsanitize=address,undefined")
endif()
# Relocatable: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH SCENE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SCENE_PC_TO_PREFIX "${SCENE_PC_TO_PREFIX}")
foreach(_pc scene_assimp scene_assimp-base1)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${_pc}.pc.in ${PROJECT_BINARY_DIR}/${_pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${_pc}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT sdk)
endforeach()

# Debian packages, `cpack -G DEB` (each description's first line is its
# synopsis): the runtime (libraries, module, host) and
# the -dev package (headers, CMake package, pkg-config files, the libraries'
# link names). Binaries are stripped and no debug-symbols package is made.
find_package(Git QUIET)
set(_scene_maintainer "scene_assimp maintainers <scene-assimp@example.org>")
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _scene_git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _scene_git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_scene_git_name AND _scene_git_email MATCHES "@.+\\..+")
        set(_scene_maintainer "${_scene_git_name} <${_scene_git_email}>")
    endif()
endif()
set(SCENE_PACKAGE_MAINTAINER "${_scene_maintainer}"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")
set(SCENE_PACKAGE_LICENSE "All rights reserved by the scene_assimp developers."
    CACHE STRING "Licence statement of the Debian packages' copyright files")

set(SCENE_DEB_RUNTIME libscene-assimp${PROJECT_VERSION_MAJOR})
set(SCENE_DEB_DEV libscene-assimp-dev)
# Debian wants a copyright file and a compressed changelog in each package's
# documentation folder.
string(TIMESTAMP _scene_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_scene_doc ${PROJECT_BINARY_DIR}/deb-doc)
foreach(_pair "${SCENE_DEB_RUNTIME}|runtime" "${SCENE_DEB_DEV}|sdk")
    string(REPLACE "|" ";" _pair "${_pair}")
    list(GET _pair 0 _package)
    list(GET _pair 1 _component)
    string(TIMESTAMP _scene_year "%Y" UTC)
    file(WRITE ${_scene_doc}/${_package}/copyright
         "scene_assimp ${PROJECT_VERSION}\n\n"
         "Copyright (C) ${_scene_year} the scene_assimp developers\n\n"
         "License: ${SCENE_PACKAGE_LICENSE}\n")
    file(WRITE ${_scene_doc}/${_package}/changelog
         "${_package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
         "  * Release ${PROJECT_VERSION}.\n\n -- ${SCENE_PACKAGE_MAINTAINER}  ${_scene_date}\n")
    execute_process(COMMAND gzip -9nf ${_scene_doc}/${_package}/changelog)
    install(FILES ${_scene_doc}/${_package}/copyright ${_scene_doc}/${_package}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_package} COMPONENT ${_component})
endforeach()
# The runtime package's shared libraries need the loader cache refreshed.
file(WRITE ${_scene_doc}/triggers "activate-noawait ldconfig\n")

set(CPACK_PACKAGE_NAME scene-assimp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SCENE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_installed_size.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime sdk)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SCENE_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "scene import for every format assimp reads\n"
    "The importer module, the attribute and scene libraries it works in and the\n"
    "scene-import command-line host, which imports models and writes the scene\n"
    "as JSON.")
# Debian 12's runtime libraries the libraries, module and host link.
string(CONCAT CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libassimp5 (>= 5.2.5), libpugixml1v5 (>= 1.13), libzip4 (>= 1.7), zlib1g, liblz4-1, "
    "liblzma5, libzstd1, libpng16-16, libstb0, libstdc++6 (>= 12), libgcc-s1, libc6 (>= 2.36)")
if(SCENE_SANITIZE)
    string(APPEND CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", libasan8, libubsan1")
endif()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_scene_doc}/triggers)
# A shlibs file, so that packages built against the libraries depend on them.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_SDK_PACKAGE_NAME ${SCENE_DEB_DEV})
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_SDK_DESCRIPTION
    "scene import for every format assimp reads - development files\n"
    "Headers, CMake package and pkg-config files for programs that embed the\n"
    "importer.")
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "${SCENE_DEB_RUNTIME} (= ${PROJECT_VERSION})")
include(CPack)
