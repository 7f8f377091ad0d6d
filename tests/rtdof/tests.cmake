# A probe linked against libzq_rtdof.so through the installed header only: the
# exported class works from outside and the internals stay hidden. Built from
# a .cc file, so the *.cpp glob leaves it out of test_rtdof.
if(TARGET test_rtdof)
  add_executable(zq_rtdof_export_probe ${CMAKE_CURRENT_LIST_DIR}/probe/export_probe.cc)
  zq_target_options(zq_rtdof_export_probe)
  target_link_libraries(zq_rtdof_export_probe PRIVATE zq_rtdof zyr_dc_base ${CMAKE_DL_LIBS})
  add_dependencies(test_rtdof zq_rtdof_export_probe)
  target_compile_definitions(test_rtdof PRIVATE
    ZQ_RTDOF_EXPORT_PROBE="$<TARGET_FILE:zq_rtdof_export_probe>")
endif()

# The symbol check reads the dynamic symbol table of the shared library.
if(TARGET test_rtdof)
  add_dependencies(test_rtdof zq_rtdof)
  target_compile_definitions(test_rtdof PRIVATE
    ZQ_RTDOF_SHARED_LIBRARY="$<TARGET_FILE:zq_rtdof>")
endif()
