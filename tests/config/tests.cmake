# The built-in document tests compare the descrambled texts with the readable
# documents of the source tree.
if(TARGET test_config)
  target_compile_definitions(test_config PRIVATE ZQ_SOURCE_ROOT="${ZQ_ROOT}")
endif()
