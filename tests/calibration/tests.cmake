# The calibration tests open the stand-in calibration plug-in by its path.
if(TARGET test_calibration AND TARGET zyr_dc_plugin_kovani_v2)
  add_dependencies(test_calibration zyr_dc_plugin_kovani_v2)
  target_compile_definitions(test_calibration PRIVATE
    ZQ_CALIB_PLUGIN_STANDIN="$<TARGET_FILE:zyr_dc_plugin_kovani_v2>")
endif()
