# Embedded texts: readable files in the source tree (configuration documents,
# OpenCL programs, shaders) scrambled at build time into C++ sources that
# define zq::EmbeddedText descriptors (base/embedded_text.h; the generator is
# src/base/host_tools/scramble_builtin.cpp). Included by the subsystem scripts
# src/*/sources.cmake and by test scripts tests/*/tests.cmake.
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
# Kept as global properties: the functions below are called from folders
# (tests/) that do not see the variables of the folder that first included
# this file.
set_property(GLOBAL PROPERTY ZQ_SCRAMBLE_BUILTIN_COMMAND ${ZQ_SCRAMBLE_BUILTIN_COMMAND})
set_property(GLOBAL PROPERTY ZQ_SCRAMBLE_BUILTIN_DEPENDS ${ZQ_SCRAMBLE_BUILTIN_DEPENDS})

# Runs the generator for one text; `extra` are further generator options.
function(_zq_scramble_text input output symbol name header extra)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  get_property(command GLOBAL PROPERTY ZQ_SCRAMBLE_BUILTIN_COMMAND)
  get_property(command_depends GLOBAL PROPERTY ZQ_SCRAMBLE_BUILTIN_DEPENDS)
  set(header_option "")
  if(header)
    set(header_option --header ${header})
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${command}
            --input ${input} --output ${output} --mask-file ${ZQ_DESCRAMBLE_MASK_FILE}
            --symbol ${symbol} --name ${name} ${header_option} ${extra}
    DEPENDS ${input} ${ZQ_DESCRAMBLE_MASK_FILE} ${command_depends}
    COMMENT "Scrambling embedded text ${name}"
    VERBATIM)
endfunction()

# zq_embed_text(INPUT <file> SYMBOL <descriptor variable> NAME <file name>
#               [HEADER <header declaring it>] [TARGET <target>])
# Generates ${ZQ_GENERATED_DIR}/embedded/<SYMBOL>.cpp defining
# `const zq::EmbeddedText zq::internal::<SYMBOL>` with the scrambled bytes of
# INPUT. HEADER (relative to src/) is included by the generated source so that
# the compiler checks its declaration. The source joins TARGET when given,
# otherwise the library (appended to ZQ_GENERATED_SOURCES). For example, in
# src/engines/sources.cmake:
#   zq_embed_text(INPUT ${CMAKE_CURRENT_LIST_DIR}/blur/opencl/rt_blur.cl
#                 SYMBOL kRtBlurProgramText NAME rt_blur.cl
#                 HEADER engines/blur/embedded_programs.h)
function(zq_embed_text)
  cmake_parse_arguments(ARG "" "INPUT;SYMBOL;NAME;HEADER;TARGET" "" ${ARGN})
  if(NOT ARG_INPUT OR NOT ARG_SYMBOL OR NOT ARG_NAME)
    message(FATAL_ERROR "zq_embed_text needs INPUT, SYMBOL and NAME")
  endif()
  set(output ${ZQ_GENERATED_DIR}/embedded/${ARG_SYMBOL}.cpp)
  _zq_scramble_text(${ARG_INPUT} ${output} ${ARG_SYMBOL} ${ARG_NAME} "${ARG_HEADER}" "")
  if(ARG_TARGET)
    target_sources(${ARG_TARGET} PRIVATE ${output})
  else()
    set(ZQ_GENERATED_SOURCES ${ZQ_GENERATED_SOURCES} ${output} PARENT_SCOPE)
  endif()
endfunction()

# zq_add_builtin_document(INPUT <json> SYMBOL <descriptor variable> KEY <descriptor key>
#                         NAME <entry name> TEXT_SYMBOL <text variable>)
# An embedded text (TEXT_SYMBOL, as zq_embed_text) that also defines the
# configuration registry's `const BuiltinConfigEntry zq::internal::<SYMBOL>`
# over the same bytes; both are declared in config/builtin_documents.h. The
# source is appended to ZQ_GENERATED_SOURCES.
function(zq_add_builtin_document)
  cmake_parse_arguments(ARG "" "INPUT;SYMBOL;KEY;NAME;TEXT_SYMBOL" "" ${ARGN})
  if(NOT ARG_INPUT OR NOT ARG_SYMBOL OR NOT ARG_KEY OR NOT ARG_NAME OR NOT ARG_TEXT_SYMBOL)
    message(FATAL_ERROR "zq_add_builtin_document needs INPUT, SYMBOL, KEY, NAME and TEXT_SYMBOL")
  endif()
  set(output ${ZQ_GENERATED_DIR}/embedded/${ARG_TEXT_SYMBOL}.cpp)
  _zq_scramble_text(${ARG_INPUT} ${output} ${ARG_TEXT_SYMBOL} ${ARG_NAME}
                    config/builtin_documents.h "--entry-symbol;${ARG_SYMBOL};--key;${ARG_KEY}")
  set(ZQ_GENERATED_SOURCES ${ZQ_GENERATED_SOURCES} ${output} PARENT_SCOPE)
endfunction()
