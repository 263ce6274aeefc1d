# Finds OpenCV's headers and component libraries without OpenCVConfig.cmake
# or opencv4.pc (Debian ships those only with its all-in-one development
# package): the components asked for (find_package(VelmoOpenCV COMPONENTS
# core ...)), else the six the project uses. Defines one imported target per
# component, VelmoOpenCV::<component>, and VelmoOpenCV::OpenCV that brings
# all of them.
#
# Result variables: VelmoOpenCV_FOUND, VelmoOpenCV_INCLUDE_DIR,
# VelmoOpenCV_LIBRARIES (full paths, in link order),
# VelmoOpenCV_<component>_LIBRARY.

if(VelmoOpenCV_FIND_COMPONENTS)
  set(_velmo_cv_components ${VelmoOpenCV_FIND_COMPONENTS})
else()
  set(_velmo_cv_components core imgproc calib3d imgcodecs videoio highgui)
endif()

find_path(VelmoOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(VelmoOpenCV_LIBRARIES "")
set(_velmo_cv_missing "")
foreach(_c IN LISTS _velmo_cv_components)
  find_library(VelmoOpenCV_${_c}_LIBRARY NAMES opencv_${_c})
  mark_as_advanced(VelmoOpenCV_${_c}_LIBRARY)
  if(VelmoOpenCV_${_c}_LIBRARY)
    list(APPEND VelmoOpenCV_LIBRARIES ${VelmoOpenCV_${_c}_LIBRARY})
  else()
    list(APPEND _velmo_cv_missing VelmoOpenCV_${_c}_LIBRARY)
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(VelmoOpenCV
  REQUIRED_VARS VelmoOpenCV_INCLUDE_DIR ${_velmo_cv_missing} VelmoOpenCV_LIBRARIES)
mark_as_advanced(VelmoOpenCV_INCLUDE_DIR)

if(VelmoOpenCV_FOUND)
  foreach(_c IN LISTS _velmo_cv_components)
    if(NOT TARGET VelmoOpenCV::${_c})
      add_library(VelmoOpenCV::${_c} UNKNOWN IMPORTED)
      set_target_properties(VelmoOpenCV::${_c} PROPERTIES
        IMPORTED_LOCATION "${VelmoOpenCV_${_c}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${VelmoOpenCV_INCLUDE_DIR}")
    endif()
  endforeach()
  if(NOT TARGET VelmoOpenCV::OpenCV)
    add_library(VelmoOpenCV::OpenCV INTERFACE IMPORTED)
    set(_velmo_cv_targets "")
    foreach(_c IN LISTS _velmo_cv_components)
      list(APPEND _velmo_cv_targets VelmoOpenCV::${_c})
    endforeach()
    set_target_properties(VelmoOpenCV::OpenCV PROPERTIES
      INTERFACE_LINK_LIBRARIES "${_velmo_cv_targets}")
  endif()
endif()
