// The cvhpc image kernels. Each group of kernels has its own header; include
// this one to get them all. A new group adds one include line here.
#pragma once

#include "cvhpc/hpc_cube.h"
#include "cvhpc/hpc_cvt_color.h"
#include "cvhpc/hpc_gaussian.h"
#include "cvhpc/hpc_minmax.h"
#include "cvhpc/hpc_morph.h"
#include "cvhpc/hpc_remap.h"
#include "cvhpc/hpc_resize.h"
#include "cvhpc/hpc_resize_area.h"
#include "cvhpc/hpc_resize_yuv.h"
#include "cvhpc/hpc_rotate.h"
