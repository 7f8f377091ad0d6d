# Built-in documents of the configuration registry.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)

zq_add_builtin_document(
  INPUT ${CMAKE_CURRENT_LIST_DIR}/builtin/preview_params.json
  SYMBOL kBuiltinPreviewParamsEntry KEY vur_preview_params NAME preview_params
  TEXT_SYMBOL kBuiltinPreviewParamsText)
zq_add_builtin_document(
  INPUT ${CMAKE_CURRENT_LIST_DIR}/builtin/rt_vur_config.json
  SYMBOL kBuiltinRtVurConfigEntry KEY vur_rtdof_config NAME rt_vur_config
  TEXT_SYMBOL kBuiltinRtVurConfigText)
zq_add_builtin_document(
  INPUT ${CMAKE_CURRENT_LIST_DIR}/builtin/s0_S5K3L6XX03_GC2375H_v2.json
  SYMBOL kBuiltinCameraParamsEntry KEY vur_camera_params NAME s0_S5K3L6XX03_GC2375H_v2
  TEXT_SYMBOL kBuiltinCameraParamsText)
