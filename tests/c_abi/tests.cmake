# C programs that use libzq_rtdof.so the way an outside caller does: compiled
# as C99 against the installed headers of include/ and linked against the
# shared library only (not the static twin). The test glob skips this folder.
set(ZQ_C_ABI_TESTS yimage_abi_test yrtdof_abi_test)
foreach(name IN LISTS ZQ_C_ABI_TESTS)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.c)
  set_target_properties(${name} PROPERTIES
    C_STANDARD 99
    C_STANDARD_REQUIRED ON
    C_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE -Wall -Wextra -pedantic)
  target_link_libraries(${name} PRIVATE zq_rtdof)
  # clang links a C program with the C part of the sanitizer runtime only;
  # the library's C++ checks need the C++ part, which the C++ driver adds.
  if(ZQ_SANITIZE AND CMAKE_C_COMPILER_ID MATCHES "Clang")
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
  add_test(NAME c_abi_${name} COMMAND ${name})
  set_tests_properties(c_abi_${name} PROPERTIES LABELS c_abi TIMEOUT 120)
endforeach()
