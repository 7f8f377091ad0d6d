# Built-in documents: readable files in the source tree, scrambled at build time
# into C++ sources of the library (see src/base/host_tools/scramble_builtin.cpp).
# Included by the subsystem scripts src/*/sources.cmake.
include_guard(GLOBAL)

set(ZQ_HOST_SCRAMBLE_BUILTIN "" CACHE FILEPATH
    "Host build of scramble_builtin (cross builds only; native builds make their own)")

if(CMAKE_CROSSCOMPILING)
  if(NOT ZQ_HOST_SCRAMBLE_BUILTIN)
    message(FATAL_ERROR "Cross build: set ZQ_HOST_SCRAMBLE_BUILTIN to a host build of "
                        "scramble_builtin (target zq_scramble_builtin of a native build)")
  endif()
  set(ZQ_SCRAMBLE_BUILTIN_COMMAND ${ZQ_HOST_SCRAMBLE_BUILTIN})
  set(ZQ_SCRAMBLE_BUILTIN_DEPENDS ${ZQ_HOST_SCRAMBLE_BUILTIN})
else()
  add_executable(zq_scramble_builtin
    ${ZQ_ROOT}/src/base/host_tools/scramble_builtin.cpp
    ${ZQ_ROOT}/src/base/md5.cpp)
  zq_target_options(zq_scramble_builtin)
  target_include_directories(zq_scramble_builtin PRIVATE ${ZQ_ROOT}/src)
  set_target_properties(zq_scramble_builtin PROPERTIES OUTPUT_NAME scramble_builtin)
  set(ZQ_SCRAMBLE_BUILTIN_COMMAND zq_scramble_builtin)
  set(ZQ_SCRAMBLE_BUILTIN_DEPENDS zq_scramble_builtin)
endif()

# zq_add_builtin_document(INPUT <json> SYMBOL <descriptor variable> KEY <descriptor key>
#                         NAME <entry name>)
# Generates ${ZQ_GENERATED_DIR}/builtin/<SYMBOL>.cpp defining
# `const BuiltinConfigEntry zq::internal::<SYMBOL>` (declared in
# config/builtin_documents.h) and appends it to ZQ_GENERATED_SOURCES.
function(zq_add_builtin_document)
  cmake_parse_arguments(ARG "" "INPUT;SYMBOL;KEY;NAME" "" ${ARGN})
  set(output ${ZQ_GENERATED_DIR}/builtin/${ARG_SYMBOL}.cpp)
  file(MAKE_DIRECTORY ${ZQ_GENERATED_DIR}/builtin)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${ZQ_SCRAMBLE_BUILTIN_COMMAND}
            --input ${ARG_INPUT} --output ${output} --mask-file ${ZQ_DESCRAMBLE_MASK_FILE}
            --header config/builtin_documents.h --symbol ${ARG_SYMBOL}
            --key ${ARG_KEY} --name ${ARG_NAME}
    DEPENDS ${ARG_INPUT} ${ZQ_DESCRAMBLE_MASK_FILE} ${ZQ_SCRAMBLE_BUILTIN_DEPENDS}
    COMMENT "Scrambling built-in document ${ARG_NAME}"
    VERBATIM)
  set(ZQ_GENERATED_SOURCES ${ZQ_GENERATED_SOURCES} ${output} PARENT_SCOPE)
endfunction()
