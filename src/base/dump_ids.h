// Feature ids of the debug dumps (base/debug_dump.h) that the servers, pivot
// managers and stages pass to IsDumpEnabled, DumpMat and DumpImage. Bits 4 to
// 30 choose the file-name prefix (0x200: "RTDOF_"); an id with any of the low
// four bits set is a sensitive dump that also needs the security property.
// Every dump id of the library is named here.
//
// Constants only.
#pragma once

namespace zq {

// Input and output frames of the servers and pivot managers.
constexpr int kDumpFrames = 0x200;
// Intermediates of the depth, CoC and blur stages (sensitive).
constexpr int kDumpStages = 0x202;
// The single-camera server's input frame (sensitive).
constexpr int kDumpSingleInput = 0x204;
// The NN depth manager's input, network output and depth maps, and the CoC
// calculator's input, carried depth, foreground mask and CoC map (sensitive).
constexpr int kDumpDepthEngine = 0x208;
// The dual pipeline's subject mask (sensitive).
constexpr int kDumpSubjectMask = 0x20f;

}  // namespace zq
