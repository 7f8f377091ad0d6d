# Checks that an Arm build's kernel archive is the native NEON code:
#
#   cmake -DOBJDUMP=<objdump> -DARCHIVE=<library archive> -P check_native_neon.cmake
#
# - It must hold the instructions that only the native branches of
#   cvhpc/neon_portable.h emit: ld3 (vld3q_u8, the three-way split), st2
#   (vst2_u8, the interleaving store) and sqdmulh (vqdmulhq_s16, the Q15
#   multiply). The portable branches replace them with table look-ups, zips and
#   the rounding multiply.
# - No object may name SIMDe: with debug information every header a function
#   was inlined from and every inlined simde_* function appears in it.

cmake_minimum_required(VERSION 3.25)

if(NOT OBJDUMP OR NOT ARCHIVE)
  message(FATAL_ERROR "check_native_neon: set OBJDUMP and ARCHIVE")
endif()

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${ARCHIVE}
                RESULT_VARIABLE result OUTPUT_VARIABLE code ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${ARCHIVE} failed:\n${err}")
endif()
foreach(instruction ld3 st2 sqdmulh)
  string(REGEX MATCHALL "\t${instruction}\t" found "${code}")
  list(LENGTH found count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${ARCHIVE}: no ${instruction} instruction: not the native NEON build")
  endif()
  message(STATUS "${instruction}: ${count} instructions")
endforeach()

execute_process(COMMAND ${OBJDUMP} -h ${ARCHIVE} OUTPUT_VARIABLE sections)
if(NOT sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "${ARCHIVE} has no debug information: the SIMDe check needs a build "
                      "with -g (RelWithDebInfo or Debug)")
endif()
file(STRINGS ${ARCHIVE} simde_names REGEX "simde" LIMIT_COUNT 5)
if(simde_names)
  list(JOIN simde_names "\n  " shown)
  message(FATAL_ERROR "${ARCHIVE} names SIMDe:\n  ${shown}")
endif()
message(STATUS "${ARCHIVE}: native NEON instructions, no SIMDe")
