/* Exported image function table of libzq_rtdof.so.
 *
 * A YImage handle describes pixel memory: either the caller's own planes
 * (Prepare) or one zeroed block the handle allocates and frees (Allocate). The
 * handle never converts or copies pixels. Callers create, change and read a
 * handle only through the table:
 *
 *   YImageApis apis;
 *   if (zyr_image_get_apis_lite(&apis, (int32_t)sizeof(apis), ZYR_APIS_VERSION) != 1) ...;
 *   YImage* image = NULL;
 *   apis.CreateHandle(&image);
 *   apis.Prepare(image, 640, 480, y, uv, NULL, YIMAGE_TYPE_NV21);
 *   ...
 *   apis.ReleaseHandle(&image);   (image is NULL afterwards)
 *
 * Results (yapi_common.h): 0 success; 1 from GetIonFd when the handle has no
 * descriptors; 10 invalid parameter; 11 null handle; 12 no memory. Getters
 * answer 0 (or NULL, or a zero pair) for a null handle.
 *
 * Layout numbers. Allocate and Prepare reset the handle to a fresh geometry
 * (real size = stride size, rotation 0, descriptors, EXIF text, role and free
 * parameters cleared) and compute:
 *   elemSize  = 1, 4 or 2 bytes for data type 0, 1, 2 (any other code: 1)
 *   channels  = by type: 1 GRAY and 4:2:0, 2 packed 4:2:2, 3 RGB/BGR,
 *               4 RGBA/BGRA (any other code: 3)
 *   pixelSize = channels x elemSize; rowSize = pixelSize x strideWidth;
 *   planeSize = rowSize x strideHeight;
 *   totalSize = planeSize x sizeRatio (1.5 for the 4:2:0 types, else 1.0),
 *               truncated.
 * A layout whose totalSize exceeds INT32_MAX bytes is refused with 10. A
 * second Allocate or a Prepare frees the block an earlier Allocate made at
 * once (pointers into it, GetData1 included, become invalid); a refused call
 * leaves the handle as it was.
 *
 * Thread-safety: a handle carries no lock; one handle must not be changed by
 * two threads at once. Different handles may be used from different threads. */
#pragma once

#include <stdint.h>

#include "zq/yapi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Image type codes of a YImage. */
enum YImageType {
  YIMAGE_TYPE_GRAY = 0,
  YIMAGE_TYPE_RGB = 1,
  YIMAGE_TYPE_BGR = 2,
  YIMAGE_TYPE_RGBA = 3,
  YIMAGE_TYPE_BGRA = 4,
  YIMAGE_TYPE_NV12 = 100,
  YIMAGE_TYPE_NV21 = 101,
  YIMAGE_TYPE_I420 = 102,
  YIMAGE_TYPE_YV12 = 103,
  YIMAGE_TYPE_YUYV = 200,
  YIMAGE_TYPE_YVYU = 201,
  YIMAGE_TYPE_UYVY = 202,
  YIMAGE_TYPE_VYUY = 203,
  YIMAGE_TYPE_P010 = 300
};

/* Data type codes: the sample type of every channel value. */
enum YImageDataType { YIMAGE_DATA_U8 = 0, YIMAGE_DATA_F32 = 1, YIMAGE_DATA_U16 = 2 };

/* Store modes: how many plane pointers the handle uses. */
enum YImageStoreMode {
  YIMAGE_STORE_ONE_BUFFER = 0, /* data1 */
  YIMAGE_STORE_Y_UV = 1,       /* data1, data2 */
  YIMAGE_STORE_Y_U_V = 2       /* data1, data2, data3 */
};

/* Most ion file descriptors a handle keeps. */
#define YIMAGE_MAX_ION_FDS 3

/* The record behind a handle (144 bytes on 64-bit targets). Callers read and
 * change it only through YImageApis. */
typedef struct YImage {
  int32_t realWidth;    /* width of the content */
  int32_t realHeight;   /* height of the content */
  int32_t strideWidth;  /* stored width in pixels */
  int32_t strideHeight; /* stored height in rows of the first plane */
  int32_t imageType;    /* YImageType code */
  int32_t rotation;     /* rotation angle */
  int32_t storeMode;    /* YImageStoreMode */
  int32_t dataType;     /* YImageDataType code */
  void* data1;          /* first plane */
  void* data2;          /* second plane */
  void* data3;          /* third plane */
  int32_t intParam;     /* free integer parameter */
  int32_t reserved;     /* cleared by Allocate and Prepare */
  char* exifModuleInfo; /* the record's own zero-terminated copy, or NULL */
  float floatParam0;    /* free parameters */
  float floatParam1;
  float floatParam2;
  int32_t exifRoleType;              /* role type */
  int32_t ownsData;                  /* 1 when data1 was allocated by Allocate */
  int32_t totalSize;                 /* bytes of the whole image */
  int32_t channels;                  /* channels per pixel */
  int32_t pixelSize;                 /* bytes per pixel: channels x elemSize */
  int32_t elemSize;                  /* bytes per channel value */
  int32_t planeSize;                 /* rowSize x strideHeight */
  int32_t rowSize;                   /* pixelSize x strideWidth */
  int32_t pixelSizeCopy;             /* the same value as pixelSize */
  float sizeRatio;                   /* 1.0, or 1.5 for the 4:2:0 types */
  int32_t ionFd[YIMAGE_MAX_ION_FDS]; /* ion file descriptors */
  int32_t ionFdCount;                /* descriptors in use, 0 to 3 */
} YImage;

/* Two int32 values answered by value (GetSize, GetStrideSize). */
typedef struct YImageSize {
  int32_t width;
  int32_t height;
} YImageSize;

/* The table (304 bytes: 38 function pointers, in this order). */
typedef struct YImageApis {
  /* Allocates a zeroed record into *out. 11 for a null out, 12 without memory. */
  int32_t (*CreateHandle)(YImage** out);
  /* Frees the record (and the block Allocate made; buffers given to Prepare
   * stay the caller's) and sets *handle to NULL. 11 for a null pointer or handle. */
  int32_t (*ReleaseHandle)(YImage** handle);
  /* One zeroed block of totalSize bytes owned by the handle. 10 for a stride
   * size below 1, a store mode other than 0, 1 and 2, a totalSize above
   * INT32_MAX or when the block cannot be had. */
  int32_t (*Allocate)(YImage* handle, int32_t strideWidth, int32_t strideHeight, int32_t type,
                      int32_t dataType, int32_t storeMode);
  /* Describes the caller's planes (8-bit data type); the store mode follows
   * the pointers. 10 for a stride size below 1, a null data1, a data3 without
   * data2 or a totalSize above INT32_MAX. */
  int32_t (*Prepare)(YImage* handle, int32_t strideWidth, int32_t strideHeight, void* data1,
                     void* data2, void* data3, int32_t type);
  /* On a prepared handle: a new data type and its layout (10 when the total
   * would exceed INT32_MAX); an allocated handle keeps its data type. */
  int32_t (*SetDataType)(YImage* handle, int32_t dataType);
  /* 10 unless 1 <= width <= strideWidth and 1 <= height <= strideHeight. */
  int32_t (*SetRealSize)(YImage* handle, int32_t width, int32_t height);
  /* Replaces the descriptors: 1 to 3 values, each above 0, else 10 and none kept. */
  int32_t (*SetIonFd)(YImage* handle, const int32_t* fds, int32_t count);
  int32_t (*GetImageType)(const YImage* handle);
  int32_t (*GetDataType)(const YImage* handle);
  int32_t (*GetWidth)(const YImage* handle);
  int32_t (*GetHeight)(const YImage* handle);
  YImageSize (*GetSize)(const YImage* handle);
  int32_t (*GetStrideWidth)(const YImage* handle);
  int32_t (*GetStrideHeight)(const YImage* handle);
  YImageSize (*GetStrideSize)(const YImage* handle);
  int32_t (*SetRotation)(YImage* handle, int32_t rotation);
  int32_t (*GetRotation)(const YImage* handle);
  void* (*GetData1)(const YImage* handle); /* store modes 0, 1, 2 */
  void* (*GetData2)(const YImage* handle); /* store modes 1, 2 */
  void* (*GetData3)(const YImage* handle); /* store mode 2 */
  /* *fds points at the handle's own array (valid while the handle lives).
   * 10 for a null fds or count, 11 for a null handle, 1 without descriptors. */
  int32_t (*GetIonFd)(YImage* handle, int32_t** fds, int32_t* count);
  int32_t (*GetTotalSize)(const YImage* handle);
  int32_t (*GetChannels)(const YImage* handle);
  int32_t (*GetPixelSize)(const YImage* handle);
  /* 1 for a null handle or a null data1, else 0. */
  int32_t (*IsEmpty)(const YImage* handle);
  /* Keeps a copy of the text; NULL clears it. 12 when memory cannot be had
   * (the stored text stays). */
  int32_t (*SetExifModuleInfo)(YImage* handle, const char* text);
  const char* (*GetExifModuleInfo)(const YImage* handle);
  int32_t (*SetExifRoleType)(YImage* handle, int32_t roleType);
  int32_t (*GetExifRoleType)(const YImage* handle);
  int32_t (*SetIntParam)(YImage* handle, int32_t value);
  int32_t (*GetIntParam)(const YImage* handle);
  int32_t (*SetFloatParam0)(YImage* handle, float value);
  float (*GetFloatParam0)(const YImage* handle);
  int32_t (*SetFloatParam1)(YImage* handle, float value);
  float (*GetFloatParam1)(const YImage* handle);
  int32_t (*SetFloatParam2)(YImage* handle, float value);
  float (*GetFloatParam2)(const YImage* handle);
  /* "5.0.0" */
  const char* (*GetVersion)(void);
} YImageApis;

/* Fills `apis` when size is sizeof(YImageApis) (304) and version is
 * ZYR_APIS_VERSION; answers 1 when filled, else 0 and leaves it untouched. */
ZYR_EXPORT int32_t zyr_image_get_apis_lite(YImageApis* apis, int32_t size, const char* version);

#ifdef __cplusplus
}
#endif
