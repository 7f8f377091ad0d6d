# Built-in camera-module document.
include(${ZQ_ROOT}/cmake/BuiltinData.cmake)

zq_add_builtin_document(
  INPUT ${CMAKE_CURRENT_LIST_DIR}/builtin/s0_S5K3L6XX03_GC2375H_v2.json
  SYMBOL kBuiltinCameraParamsEntry KEY vur_camera_params NAME s0_S5K3L6XX03_GC2375H_v2
  TEXT_SYMBOL kBuiltinCameraParamsText)
