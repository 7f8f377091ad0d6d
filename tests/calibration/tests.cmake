# The calibration and pipeline tests open the stand-in calibration plug-in by
# its path.
if(TARGET zyr_dc_plugin_kovani_v2)
  foreach(target test_calibration test_rtdof_pipeline)
    if(TARGET ${target})
      add_dependencies(${target} zyr_dc_plugin_kovani_v2)
      target_compile_definitions(${target} PRIVATE
        ZQ_CALIB_PLUGIN_STANDIN="$<TARGET_FILE:zyr_dc_plugin_kovani_v2>")
    endif()
  endforeach()
endif()
