# The manual: `cmake --build build --target docs` reads the public headers
# with Doxygen and builds docs/ with Sphinx (MyST Markdown, Breathe), every
# warning an error, into build/docs/html. Left out with a note when Doxygen
# or Sphinx is missing.
find_program(VELMO_DOXYGEN doxygen)
find_program(VELMO_SPHINX_BUILD sphinx-build)
if(VELMO_DOXYGEN AND VELMO_SPHINX_BUILD)
  set(VELMO_DOXYGEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/docs/doxygen)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND ${VELMO_DOXYGEN} ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E env VELMO_DOXYGEN_XML=${VELMO_DOXYGEN_DIR}/xml
            ${VELMO_SPHINX_BUILD} -W --keep-going -q -b html ${CMAKE_CURRENT_SOURCE_DIR}/docs
            ${CMAKE_CURRENT_BINARY_DIR}/docs/html
    COMMENT "Building the manual into ${CMAKE_CURRENT_BINARY_DIR}/docs/html"
    VERBATIM)
else()
  message(STATUS "Manual: off (needs doxygen and sphinx-build: doxygen, python3-sphinx, python3-myst-parser, python3-breathe)")
endif()
