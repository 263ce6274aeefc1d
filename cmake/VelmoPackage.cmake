# Manual pages and Debian packages.
#
# Manual pages: velmo and each subcommand from the tool's own --help
# (Debian's help2man), the classic programs' from their --help or, for
# velmo_detector, by hand (packaging/man/). Built when help2man is found.
#
# Packages (cpack -G DEB in the build folder, configured with
# -DCMAKE_INSTALL_PREFIX=/usr): libvelmo1 (runtime), libvelmo-dev (dev),
# velmo-tools (tools), python3-velmo (python), their Depends read from the
# shared-library dependencies by dpkg-shlibdeps.

find_program(VELMO_HELP2MAN help2man)
set(VELMO_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
if(VELMO_HELP2MAN)
  set(_velmo_man_pages "")
  # name, program, help option, description
  set(_velmo_pages
    "velmo|$<TARGET_FILE:velmo_tool>|--help|find square fiducial markers, draw markers and boards, calibrate cameras"
    "velmo-detect|$<TARGET_FILE:velmo_tool>|detect --help|find markers in images, folders, videos and cameras"
    "velmo-marker|$<TARGET_FILE:velmo_tool>|marker --help|draw one marker to print"
    "velmo-board|$<TARGET_FILE:velmo_tool>|board --help|draw a board of markers to print, and its layout file"
    "velmo-calibrate|$<TARGET_FILE:velmo_tool>|calibrate --help|calibrate a camera from views of a printed board"
    "velmo-undistort|$<TARGET_FILE:velmo_tool>|undistort --help|an image or a video without the lens distortion"
    "velmo_print_code|$<TARGET_FILE:velmo_print_code>|--help|print the cell grid of a marker id"
    "velmo_create_marker|$<TARGET_FILE:velmo_create_marker>|--help|draw a marker as an image or SVG"
    "velmo_create_board|$<TARGET_FILE:velmo_create_board>|--help|draw a board of markers and its layout")
  foreach(_page IN LISTS _velmo_pages)
    string(REPLACE "|" ";" _fields "${_page}")
    list(GET _fields 0 _name)
    list(GET _fields 1 _program)
    list(GET _fields 2 _help)
    list(GET _fields 3 _what)
    set(_out ${VELMO_MAN_DIR}/${_name}.1.gz)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMO_MAN_DIR}
      COMMAND ${VELMO_HELP2MAN} --no-info --no-discard-stderr "--help-option=${_help}"
              "--version-string=${PROJECT_VERSION}" "--name=${_what}" -o ${VELMO_MAN_DIR}/${_name}.1 ${_program}
      COMMAND gzip -9nf ${VELMO_MAN_DIR}/${_name}.1
      DEPENDS velmo_tool velmo_print_code velmo_create_marker velmo_create_board
      VERBATIM)
    list(APPEND _velmo_man_pages ${_out})
  endforeach()
  set(_detector_page ${VELMO_MAN_DIR}/velmo_detector.1.gz)
  add_custom_command(OUTPUT ${_detector_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMO_MAN_DIR}
    COMMAND sh -c "gzip -9nc '${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/velmo_detector.1' > '${_detector_page}'"
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/velmo_detector.1
    VERBATIM)
  list(APPEND _velmo_man_pages ${_detector_page})
  add_custom_target(velmo_man_pages ALL DEPENDS ${_velmo_man_pages})
  install(FILES ${_velmo_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
else()
  message(STATUS "Manual pages: off (help2man not found)")
endif()

# Copyright and changelog of every package, as Debian wants them.
set(_velmo_components runtime dev tools python)
set(_velmo_packages libvelmo1 libvelmo-dev velmo-tools python3-velmo)
set(_velmo_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc)
file(MAKE_DIRECTORY ${_velmo_doc_dir}/python)
string(TIMESTAMP _velmo_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(_i RANGE 3)
  list(GET _velmo_components ${_i} _component)
  list(GET _velmo_packages ${_i} _pkg)
  file(MAKE_DIRECTORY ${_velmo_doc_dir}/${_pkg})
  file(WRITE ${_velmo_doc_dir}/${_pkg}/changelog
    "${_pkg} (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
    " -- Velmo developers <velmo@example.org>  ${_velmo_date}\n")
  add_custom_command(OUTPUT ${_velmo_doc_dir}/${_pkg}/changelog.gz
    COMMAND gzip -9nkf ${_velmo_doc_dir}/${_pkg}/changelog
    DEPENDS ${_velmo_doc_dir}/${_pkg}/changelog VERBATIM)
  list(APPEND _velmo_changelogs ${_velmo_doc_dir}/${_pkg}/changelog.gz)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
          ${_velmo_doc_dir}/${_pkg}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg} COMPONENT ${_component})
endforeach()
add_custom_target(velmo_package_docs ALL DEPENDS ${_velmo_changelogs})

set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VENDOR "Velmo developers")
set(CPACK_PACKAGE_CONTACT "Velmo developers <velmo@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "square fiducial marker detection")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_CURRENT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvelmo1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The loader cache is refreshed by dpkg's trigger; CPack's postinst and
# postrm call ldconfig as well (it cannot be told not to), which is
# harmless and said so to lintian.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/triggers)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/libvelmo1.lintian-overrides
  "# CPack's maintainer scripts call ldconfig beside the ldconfig trigger.\n"
  "libvelmo1: maintscript-calls-ldconfig [postinst]\nlibvelmo1: maintscript-calls-ldconfig [postrm]\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/libvelmo1.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME libvelmo1 COMPONENT runtime)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvelmo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libopencv-core-dev")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME velmo-tools)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-velmo)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-zstandard, python3-dask")
# Byte-compiled at installation and cleaned before removal, as Debian's
# Python packages are, so that removal leaves no __pycache__ behind.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/python/postinst
  "#!/bin/sh\nset -e\nif [ \"$1\" = configure ] && command -v py3compile >/dev/null 2>&1; then\n"
  "    py3compile -p python3-velmo\nfi\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/python/prerm
  "#!/bin/sh\nset -e\nif command -v py3clean >/dev/null 2>&1; then\n    py3clean -p python3-velmo\nelse\n"
  "    find /usr/lib/python3/dist-packages/velmo -type d -name __pycache__ -prune -exec rm -rf {} +\nfi\n")
foreach(_script postinst prerm)
  file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/python/${_script}
       PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/python/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc/python/prerm)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "square fiducial marker detection - library
 Finds square fiducial markers (black squares whose 5 x 5 inner cells carry an
 id from 0 to 1023) in images and reports their ids, sub-pixel corners and
 poses.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "square fiducial marker detection - development files
 Headers, CMake package and pkg-config file of libvelmo.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "square fiducial marker detection - tools
 The velmo command-line tool (detection to JSON Lines, CSV and MCAP, printable
 markers and boards, camera calibration) and the classic programs.")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "square fiducial marker detection - Python 3 module
 The velmo module for numpy images, with Dask helpers.")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
include(CPack)
