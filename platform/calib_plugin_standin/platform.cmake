# Stand-in for the calibration plug-in library libzyr_dc_plugin_kovani_v2.so,
# which exists only on the device. Built off-device so that the plug-in loader
# of the calibration intake can be exercised; the library never links it, it
# is opened at run time by file name.
if(NOT ANDROID)
  # The bounded byte reader is compiled in: the stand-in reads the caller's
  # bytes as the library does, with its own hidden copy.
  add_library(zyr_dc_plugin_kovani_v2 MODULE ${CMAKE_CURRENT_LIST_DIR}/calib_plugin_standin.cpp
              ${ZQ_ROOT}/src/base/byte_reader.cpp)
  zq_target_options(zyr_dc_plugin_kovani_v2)
  set_target_properties(zyr_dc_plugin_kovani_v2 PROPERTIES
    OUTPUT_NAME zyr_dc_plugin_kovani_v2
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The plug-in fills the system's calibration record in place: it is built
  # from the same record headers.
  target_include_directories(zyr_dc_plugin_kovani_v2 PRIVATE ${ZQ_ROOT}/src)
  target_include_directories(zyr_dc_plugin_kovani_v2 SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(zyr_dc_plugin_kovani_v2 PRIVATE opencv_calib3d opencv_core)
endif()
