/* The exported image table as a C caller sees it: record and table layout,
 * the filling rule, the handle life cycle, result codes, layout numbers, ion
 * descriptor and EXIF text rules. Prints one line per failed check and exits
 * with status 1 when any check failed. */
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zq/yimage_api.h"

#include "c_check.h"

/* Calls the image library only through its table of function pointers and compares the results
   with fixed numbers. TestFilling obtains the table and copies it here, so it has to run before
   any test that goes through g_apis. The later tests each create their own handle, drive it
   through the table, read some record fields directly where no getter is used, and release it at
   the end. A failed check does not stop a test; it raises the counter that main turns into the
   exit status. */
static YImageApis g_apis;

/* Returns the handle even when a check failed, so the caller may go on with a null one; the
   failure is already counted by then. */
static YImage* NewHandle(void) {
  YImage* h = NULL;
  CHECK_EQ_INT(YSUCCESS, g_apis.CreateHandle(&h));
  CHECK(h != NULL);
  return h;
}

/* Takes the address of the caller's pointer because ReleaseHandle also sets that pointer to null. */
static void FreeHandle(YImage** h) { CHECK_EQ_INT(YSUCCESS, g_apis.ReleaseHandle(h)); }

/* ---- Layout of the record and the table --------------------------------------- */

static void TestLayout(void) {
  /* 38 function pointers of 8 bytes make 304, so these numbers hold for a 64-bit target only. */
  CHECK_EQ_INT(304, sizeof(YImageApis));
  CHECK_EQ_INT(8, sizeof(YImageSize));
  CHECK_EQ_INT(0, offsetof(YImageSize, width));
  CHECK_EQ_INT(4, offsetof(YImageSize, height));

  {
    /* The order of this list is the rule under test: entry i must sit at byte 8 * i. CreateHandle
       is at 0 and GetVersion, entry 37, at 296. Swapping two slots in the header would keep the
       size at 304 but fail here. */
    const size_t slots[] = {
        offsetof(YImageApis, CreateHandle),      offsetof(YImageApis, ReleaseHandle),
        offsetof(YImageApis, Allocate),          offsetof(YImageApis, Prepare),
        offsetof(YImageApis, SetDataType),       offsetof(YImageApis, SetRealSize),
        offsetof(YImageApis, SetIonFd),          offsetof(YImageApis, GetImageType),
        offsetof(YImageApis, GetDataType),       offsetof(YImageApis, GetWidth),
        offsetof(YImageApis, GetHeight),         offsetof(YImageApis, GetSize),
        offsetof(YImageApis, GetStrideWidth),    offsetof(YImageApis, GetStrideHeight),
        offsetof(YImageApis, GetStrideSize),     offsetof(YImageApis, SetRotation),
        offsetof(YImageApis, GetRotation),       offsetof(YImageApis, GetData1),
        offsetof(YImageApis, GetData2),          offsetof(YImageApis, GetData3),
        offsetof(YImageApis, GetIonFd),          offsetof(YImageApis, GetTotalSize),
        offsetof(YImageApis, GetChannels),       offsetof(YImageApis, GetPixelSize),
        offsetof(YImageApis, IsEmpty),           offsetof(YImageApis, SetExifModuleInfo),
        offsetof(YImageApis, GetExifModuleInfo), offsetof(YImageApis, SetExifRoleType),
        offsetof(YImageApis, GetExifRoleType),   offsetof(YImageApis, SetIntParam),
        offsetof(YImageApis, GetIntParam),       offsetof(YImageApis, SetFloatParam0),
        offsetof(YImageApis, GetFloatParam0),    offsetof(YImageApis, SetFloatParam1),
        offsetof(YImageApis, GetFloatParam1),    offsetof(YImageApis, SetFloatParam2),
        offsetof(YImageApis, GetFloatParam2),    offsetof(YImageApis, GetVersion),
    };
    size_t i;
    /* Guards the list itself: the loop below only proves the whole table is covered when all 38
       slots are named. */
    CHECK_EQ_INT(38, sizeof(slots) / sizeof(slots[0]));
    for (i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
      CHECK_EQ_INT(8 * i, slots[i]);
    }
  }

  /* The tests read fields such as rowSize and storeMode straight from the record, so its offsets
     are fixed as well as its size. */
  CHECK_EQ_INT(144, sizeof(YImage));
  CHECK_EQ_INT(0, offsetof(YImage, realWidth));
  CHECK_EQ_INT(4, offsetof(YImage, realHeight));
  CHECK_EQ_INT(8, offsetof(YImage, strideWidth));
  CHECK_EQ_INT(12, offsetof(YImage, strideHeight));
  CHECK_EQ_INT(16, offsetof(YImage, imageType));
  CHECK_EQ_INT(20, offsetof(YImage, rotation));
  CHECK_EQ_INT(24, offsetof(YImage, storeMode));
  CHECK_EQ_INT(28, offsetof(YImage, dataType));
  CHECK_EQ_INT(32, offsetof(YImage, data1));
  CHECK_EQ_INT(40, offsetof(YImage, data2));
  CHECK_EQ_INT(48, offsetof(YImage, data3));
  CHECK_EQ_INT(56, offsetof(YImage, intParam));
  CHECK_EQ_INT(60, offsetof(YImage, reserved));
  CHECK_EQ_INT(64, offsetof(YImage, exifModuleInfo));
  CHECK_EQ_INT(72, offsetof(YImage, floatParam0));
  CHECK_EQ_INT(76, offsetof(YImage, floatParam1));
  CHECK_EQ_INT(80, offsetof(YImage, floatParam2));
  CHECK_EQ_INT(84, offsetof(YImage, exifRoleType));
  CHECK_EQ_INT(88, offsetof(YImage, ownsData));
  CHECK_EQ_INT(92, offsetof(YImage, totalSize));
  CHECK_EQ_INT(96, offsetof(YImage, channels));
  CHECK_EQ_INT(100, offsetof(YImage, pixelSize));
  CHECK_EQ_INT(104, offsetof(YImage, elemSize));
  CHECK_EQ_INT(108, offsetof(YImage, planeSize));
  CHECK_EQ_INT(112, offsetof(YImage, rowSize));
  CHECK_EQ_INT(116, offsetof(YImage, pixelSizeCopy));
  CHECK_EQ_INT(120, offsetof(YImage, sizeRatio));
  /* Three 4-byte descriptors fill bytes 124 to 135, which puts the count at 136. SetIonFd accepts
     at most three for the same reason. */
  CHECK_EQ_INT(124, offsetof(YImage, ionFd));
  CHECK_EQ_INT(136, offsetof(YImage, ionFdCount));
}

/* ---- Filling rule ---------------------------------------------------------------- */

static void TestFilling(void) {
  /* A non-zero fill makes any write visible: a refused call must leave all 304 bytes at 0xA5, and
     a successful one must replace them in each slot. */
  unsigned char pattern[sizeof(YImageApis)];
  YImageApis table;
  /* The size has to match exactly. 303 and 305 are one byte off, 296 and 312 one slot off, and 608
     is two whole tables. */
  const int32_t badSizes[] = {0, -304, 8, 296, 303, 305, 312, 608};
  /* The version is compared as exact text: a prefix, a longer string, a stray space or an extra
     zero is refused, even where the numbers would read the same. */
  const char* badVersions[] = {"", "5.0", "5.0.1", "5.0.0 ", " 5.0.0", "4.0.0", "5.0.00"};
  size_t i;

  memset(pattern, 0xA5, sizeof(pattern));
  for (i = 0; i < sizeof(badSizes) / sizeof(badSizes[0]); ++i) {
    memcpy(&table, pattern, sizeof(table));
    CHECK_EQ_INT(0, zyr_image_get_apis_lite(&table, badSizes[i], ZYR_APIS_VERSION));
    /* A return of 0 is not enough; this also catches a partly filled table. */
    CHECK(memcmp(&table, pattern, sizeof(table)) == 0);
  }
  for (i = 0; i < sizeof(badVersions) / sizeof(badVersions[0]); ++i) {
    memcpy(&table, pattern, sizeof(table));
    CHECK_EQ_INT(0, zyr_image_get_apis_lite(&table, 304, badVersions[i]));
    CHECK(memcmp(&table, pattern, sizeof(table)) == 0);
  }
  memcpy(&table, pattern, sizeof(table));
  CHECK_EQ_INT(0, zyr_image_get_apis_lite(&table, 304, NULL));
  CHECK(memcmp(&table, pattern, sizeof(table)) == 0);
  CHECK_EQ_INT(0, zyr_image_get_apis_lite(NULL, 304, "5.0.0"));

  memcpy(&table, pattern, sizeof(table));
  CHECK_EQ_INT(1, zyr_image_get_apis_lite(&table, 304, "5.0.0"));
  {
    /* Every slot holds a function (none kept the pattern, none is null). */
    void (*slots[38])(void);
    /* Views the table as a plain array of 38 pointers, which relies on the 304-byte size checked
       in TestLayout. */
    memcpy(slots, &table, sizeof(slots));
    for (i = 0; i < 38; ++i) {
      CHECK(slots[i] != NULL);
      CHECK(memcmp(&slots[i], pattern, sizeof(slots[i])) != 0);
    }
  }
  CHECK(strcmp(table.GetVersion(), "5.0.0") == 0);
  /* From here on the other tests can call through g_apis. */
  memcpy(&g_apis, &table, sizeof(g_apis));
}

/* ---- Life cycle and null handles ---------------------------------------------- */

static void TestLifeCycle(void) {
  YImage* h = NULL;
  /* With no place to store the new handle, creation reports the same code as a null handle does. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.CreateHandle(NULL));
  CHECK_EQ_INT(YSUCCESS, g_apis.CreateHandle(&h));
  CHECK(h != NULL);
  /* A new record is zeroed. */
  CHECK_EQ_INT(1, g_apis.IsEmpty(h));
  CHECK_EQ_INT(0, g_apis.GetWidth(h));
  CHECK_EQ_INT(0, g_apis.GetStrideHeight(h));
  CHECK_EQ_INT(0, g_apis.GetTotalSize(h));
  CHECK(g_apis.GetExifModuleInfo(h) == NULL);
  CHECK(g_apis.GetData1(h) == NULL);
  CHECK_EQ_INT(YSUCCESS, g_apis.ReleaseHandle(&h));
  CHECK(h == NULL);
  /* The first release set h to null, so a second one through the same variable is refused and
     frees nothing twice. A null pointer to the handle gets the same answer. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.ReleaseHandle(&h));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.ReleaseHandle(NULL));

  /* An allocated handle with every descriptive field set is freed whole
     (the sanitizer build reports a leak otherwise). */
  h = NewHandle();
  {
    /* Plain numbers; the test opens no descriptors with these values. */
    const int32_t fds[] = {7, 8};
    CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 16, 8, YIMAGE_TYPE_NV12, 0, 0));
    CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "module-a"));
    CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, fds, 2));
    /* A second Allocate and a Prepare free the earlier block. */
    CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 32, 8, YIMAGE_TYPE_GRAY, 0, 0));
    /* The second Allocate dropped "module-a", so the text is set again. The handle then owns both
       a block and a text when it is released. */
    CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "module-b"));
  }
  FreeHandle(&h);
  CHECK(h == NULL);
}

/* Apart from the handle, the setters get usable arguments, so the null handle is the reason for
   the refusal. Getters have no result code and answer with zero, null or an empty size instead. */
static void TestNullHandle(void) {
  int32_t fds[] = {3};
  int32_t* fdOut = NULL;
  int32_t count = 0;
  unsigned char plane[4];
  YImageSize size;

  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.Allocate(NULL, 4, 4, 0, 0, 0));
  /* The plane is large enough for the call: type 0 has one channel, so 2 x 2 takes the 4 bytes. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.Prepare(NULL, 2, 2, plane, NULL, NULL, 0));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetDataType(NULL, 1));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetRealSize(NULL, 1, 1));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetIonFd(NULL, fds, 1));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetRotation(NULL, 90));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetExifModuleInfo(NULL, "x"));
  /* A null text means "clear" on a real handle, but the handle is still required. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetExifModuleInfo(NULL, NULL));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetExifRoleType(NULL, 2));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetIntParam(NULL, 2));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetFloatParam0(NULL, 1.0f));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetFloatParam1(NULL, 1.0f));
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.SetFloatParam2(NULL, 1.0f));
  /* GetIonFd: null out pointers 10, a null handle 11, nothing written. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.GetIonFd(NULL, NULL, &count));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.GetIonFd(NULL, &fdOut, NULL));
  /* The out pointers are tested before the handle, so the handle's code only appears once both
     pointers are given. The checks after it show that fdOut and count kept their starting values. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_apis.GetIonFd(NULL, &fdOut, &count));
  CHECK(fdOut == NULL);
  CHECK_EQ_INT(0, count);

  /* A missing handle counts as empty, so IsEmpty is the one getter here that answers 1. */
  CHECK_EQ_INT(1, g_apis.IsEmpty(NULL));
  CHECK_EQ_INT(0, g_apis.GetImageType(NULL));
  CHECK_EQ_INT(0, g_apis.GetDataType(NULL));
  CHECK_EQ_INT(0, g_apis.GetWidth(NULL));
  CHECK_EQ_INT(0, g_apis.GetHeight(NULL));
  CHECK_EQ_INT(0, g_apis.GetStrideWidth(NULL));
  CHECK_EQ_INT(0, g_apis.GetStrideHeight(NULL));
  CHECK_EQ_INT(0, g_apis.GetRotation(NULL));
  CHECK_EQ_INT(0, g_apis.GetTotalSize(NULL));
  CHECK_EQ_INT(0, g_apis.GetChannels(NULL));
  CHECK_EQ_INT(0, g_apis.GetPixelSize(NULL));
  CHECK_EQ_INT(0, g_apis.GetExifRoleType(NULL));
  CHECK_EQ_INT(0, g_apis.GetIntParam(NULL));
  /* Floats are compared directly because CHECK_EQ_INT would cut a value such as 0.5 down to 0. */
  CHECK(g_apis.GetFloatParam0(NULL) == 0.0f);
  CHECK(g_apis.GetFloatParam1(NULL) == 0.0f);
  CHECK(g_apis.GetFloatParam2(NULL) == 0.0f);
  CHECK(g_apis.GetData1(NULL) == NULL);
  CHECK(g_apis.GetData2(NULL) == NULL);
  CHECK(g_apis.GetData3(NULL) == NULL);
  CHECK(g_apis.GetExifModuleInfo(NULL) == NULL);
  size = g_apis.GetSize(NULL);
  CHECK(size.width == 0 && size.height == 0);
  size = g_apis.GetStrideSize(NULL);
  CHECK(size.width == 0 && size.height == 0);
}

/* ---- Geometry and layout numbers ---------------------------------------------- */

typedef struct LayoutCase {
  /* The arguments passed to Allocate. */
  int32_t width, height, type, dataType;
  /* The expected results, in bytes except for channels. A row is width * channels * elemSize, a
     plane is row * height, and the total is plane * sizeRatio with the fraction dropped. For 64 x
     48 P010 that gives 64 * 1 * 2 = 128, then 6144, then 9216. */
  int32_t channels, elemSize, rowSize, planeSize, totalSize;
  float sizeRatio;
} LayoutCase;

/* Each row of the table gets a new handle, so no case can inherit layout numbers from the one
   before. */
static void TestAllocateLayout(void) {
  const LayoutCase cases[] = {
      /* w, h, type, data type: channels, elem, row, plane, total, ratio */
      {640, 480, YIMAGE_TYPE_NV21, 0, 1, 1, 640, 307200, 460800, 1.5f},
      {640, 480, YIMAGE_TYPE_BGRA, 1, 4, 4, 10240, 4915200, 4915200, 1.0f},
      {64, 48, YIMAGE_TYPE_P010, 2, 1, 2, 128, 6144, 9216, 1.5f},
      {10, 4, YIMAGE_TYPE_YUYV, 0, 2, 1, 20, 80, 80, 1.0f},
      {10, 4, YIMAGE_TYPE_GRAY, 2, 1, 2, 20, 80, 80, 1.0f},
      {10, 4, YIMAGE_TYPE_RGB, 0, 3, 1, 30, 120, 120, 1.0f},
      {3, 3, YIMAGE_TYPE_NV12, 0, 1, 1, 3, 9, 13, 1.5f}, /* 13.5 truncated */
      {1, 1, YIMAGE_TYPE_I420, 0, 1, 1, 1, 1, 1, 1.5f},
      {10, 4, 104, 0, 3, 1, 30, 120, 120, 1.0f},              /* unknown type: 3 channels */
      {10, 4, YIMAGE_TYPE_RGBA, 7, 4, 1, 40, 160, 160, 1.0f}, /* unknown data type: 1 byte */
  };
  size_t i;
  for (i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const LayoutCase* c = &cases[i];
    YImage* h = NewHandle();
    int32_t k;
    int zeroed = 1;
    const unsigned char* block;
    YImageSize size;
    /* Remembering the count lets the end of the loop name the case whose checks failed; the
       printed source line is the same for all of them. */
    const int failuresBefore = g_failures;
    CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, c->width, c->height, c->type, c->dataType, 1));
    CHECK_EQ_INT(c->channels, g_apis.GetChannels(h));
    /* A pixel covers all channels: BGRA with data type 1 has 4 channels of 4 bytes, so 16. */
    CHECK_EQ_INT(c->channels * c->elemSize, g_apis.GetPixelSize(h));
    CHECK_EQ_INT(c->elemSize, h->elemSize);
    CHECK_EQ_INT(h->pixelSize, h->pixelSizeCopy);
    CHECK_EQ_INT(c->rowSize, h->rowSize);
    CHECK_EQ_INT(c->planeSize, h->planeSize);
    CHECK_EQ_INT(c->totalSize, g_apis.GetTotalSize(h));
    CHECK(h->sizeRatio == c->sizeRatio);
    CHECK_EQ_INT(c->type, g_apis.GetImageType(h));
    CHECK_EQ_INT(c->dataType, g_apis.GetDataType(h));
    CHECK_EQ_INT(1, h->ownsData);
    CHECK_EQ_INT(1, h->storeMode); /* stored as given */
    size = g_apis.GetSize(h);
    CHECK(size.width == c->width && size.height == c->height);
    size = g_apis.GetStrideSize(h);
    /* Allocate adds no row padding: stride and real size both start as the requested size. */
    CHECK(size.width == c->width && size.height == c->height);
    CHECK_EQ_INT(0, g_apis.IsEmpty(h));
    CHECK(g_apis.GetData1(h) != NULL);
    /* Store mode 1 was asked for, yet the whole image lies in one block behind GetData1 and the
       other two getters give null. */
    CHECK(g_apis.GetData2(h) == NULL);
    CHECK(g_apis.GetData3(h) == NULL);
    block = (const unsigned char*)g_apis.GetData1(h);
    /* Reads all totalSize bytes, so this needs a block of at least that length as well as zeroed
       memory. The comparison binds before &=, so one non-zero byte turns the flag to 0 for good. */
    for (k = 0; k < c->totalSize; ++k) zeroed &= block[k] == 0;
    CHECK(zeroed);
    FreeHandle(&h);
    if (g_failures != failuresBefore) printf("  in allocate case %u\n", (unsigned)i);
  }
}

/* The handle first gets a block, a layout and a descriptor, because a refused Allocate must leave
   all three in place. */
static void TestAllocateRefusals(void) {
  YImage* h = NewHandle();
  const int32_t fds[] = {9};
  void* block;
  /* 8 x 6 with one byte per pixel is the total of 48 looked for after the refusals. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 8, 6, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, fds, 1));
  block = g_apis.GetData1(h);

  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 0, 6, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 8, 0, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, -8, 6, YIMAGE_TYPE_GRAY, 0, 0));
  /* Totals above INT32_MAX: the plane alone, and the 4:2:0 total of a plane
     that fits. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 46341, 46341, YIMAGE_TYPE_GRAY, 0, 0));
  /* 40000 * 40000 is 1,600,000,000 and fits, but one and a half times that is 2,400,000,000 and
     does not. In the line above, 46341 * 46341 = 2,147,488,281 is already too large. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 40000, 40000, YIMAGE_TYPE_NV12, 0, 0));
  /* Four channels alone would still fit at 1,600,000,000; the 4-byte samples raise it to
     6,400,000,000. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 20000, 20000, YIMAGE_TYPE_RGBA, 1, 0));
  /* Width * height * 16 is close to 2 to the 66th here, which overflows even 64-bit arithmetic, so
     an implementation cannot just multiply everything and compare afterwards. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, INT_MAX, INT_MAX, YIMAGE_TYPE_RGBA, 1, 0));
  /* Store modes the plane getters do not know: a block no getter hands out. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 8, 6, YIMAGE_TYPE_GRAY, 0, 9));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 8, 6, YIMAGE_TYPE_GRAY, 0, 3));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Allocate(h, 8, 6, YIMAGE_TYPE_GRAY, 0, -1));
  /* Every refusal left the handle as it was. */
  CHECK(g_apis.GetData1(h) == block);
  /* Together with the unchanged pointer, this shows that the checks come before the old block is
     freed or the layout overwritten. */
  CHECK_EQ_INT(48, g_apis.GetTotalSize(h));
  CHECK_EQ_INT(8, g_apis.GetStrideWidth(h));
  {
    int32_t* out = NULL;
    int32_t count = 0;
    CHECK_EQ_INT(YSUCCESS, g_apis.GetIonFd(h, &out, &count));
    CHECK_EQ_INT(1, count);
  }
  FreeHandle(&h);
}

static void TestPrepare(void) {
  /* Sized for 8 x 8: one full plane of 64 bytes and two quarter planes of 16. */
  unsigned char y[64], u[16], v[16];
  YImage* h = NewHandle();

  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Prepare(h, 0, 8, y, NULL, NULL, YIMAGE_TYPE_GRAY));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Prepare(h, 8, -1, y, NULL, NULL, YIMAGE_TYPE_GRAY));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Prepare(h, 8, 8, NULL, u, v, YIMAGE_TYPE_I420));
  /* A third plane without a second is refused, as is a missing first plane. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Prepare(h, 8, 8, y, NULL, v, YIMAGE_TYPE_I420));
  CHECK_EQ_INT(1, g_apis.IsEmpty(h));

  /* The store mode follows the pointers. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 8, 8, y, NULL, NULL, YIMAGE_TYPE_NV21));
  /* One pointer gives mode 0, two give mode 1 and three give mode 2. */
  CHECK_EQ_INT(0, h->storeMode);
  CHECK(g_apis.GetData1(h) == y && g_apis.GetData2(h) == NULL && g_apis.GetData3(h) == NULL);
  /* The total comes from type and size alone: 64 * 1.5 = 96, though y holds 64 bytes. Only
     pointers and numbers are checked, and the pixels are not read. */
  CHECK_EQ_INT(96, g_apis.GetTotalSize(h));
  /* The flag stays 0 because the planes belong to the caller; Allocate sets it to 1. */
  CHECK_EQ_INT(0, h->ownsData);
  CHECK_EQ_INT(YIMAGE_DATA_U8, g_apis.GetDataType(h));

  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 8, 8, y, u, NULL, YIMAGE_TYPE_NV21));
  CHECK_EQ_INT(1, h->storeMode);
  CHECK(g_apis.GetData2(h) == u && g_apis.GetData3(h) == NULL);

  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 8, 8, y, u, v, YIMAGE_TYPE_I420));
  CHECK_EQ_INT(2, h->storeMode);
  CHECK(g_apis.GetData1(h) == y && g_apis.GetData2(h) == u && g_apis.GetData3(h) == v);
  CHECK_EQ_INT(0, g_apis.IsEmpty(h));

  /* The largest layouts: kept exactly in integers, refused past INT32_MAX
     (nothing is allocated for a prepared handle). */
  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 37837, 37837, y, NULL, NULL, YIMAGE_TYPE_NV12));
  /* 37837 squared is 1,431,638,569, and half as much again is 2,147,457,853 after dropping the
     fraction. Near that size a 32-bit float can only hold multiples of 128, so float arithmetic
     would miss it. */
  CHECK_EQ_INT(1431638569, h->planeSize);
  CHECK_EQ_INT(2147457853, g_apis.GetTotalSize(h));
  /* One pixel more on each side gives 2,147,571,366, just past INT32_MAX. The previous layout must
     survive the refusal. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.Prepare(h, 37838, 37838, y, NULL, NULL, YIMAGE_TYPE_NV12));
  CHECK_EQ_INT(2147457853, g_apis.GetTotalSize(h));
  /* 46340 is the largest square side whose one-byte plane still fits. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 46340, 46340, y, NULL, NULL, YIMAGE_TYPE_GRAY));
  CHECK_EQ_INT(2147395600, g_apis.GetTotalSize(h));
  /* 16-bit samples would double it: refused, data type and layout kept. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetDataType(h, YIMAGE_DATA_U16));
  CHECK_EQ_INT(YIMAGE_DATA_U8, g_apis.GetDataType(h));
  CHECK_EQ_INT(2147395600, g_apis.GetTotalSize(h));

  /* Releasing a prepared handle leaves the caller's buffers alone (the
     sanitizer build reports a free of stack memory otherwise). */
  FreeHandle(&h);
}

/* On a prepared handle a new data type recomputes the layout; on an allocated one the call
   succeeds but changes nothing, since the block has a fixed size. */
static void TestSetDataType(void) {
  unsigned char plane[100 * 100];
  YImage* h = NewHandle();
  CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 100, 100, plane, NULL, NULL, YIMAGE_TYPE_GRAY));
  CHECK_EQ_INT(10000, g_apis.GetTotalSize(h));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetDataType(h, YIMAGE_DATA_U16));
  CHECK_EQ_INT(20000, g_apis.GetTotalSize(h));
  CHECK_EQ_INT(2, g_apis.GetPixelSize(h));
  /* 100 pixels of 2 bytes; the row size must follow the sample size along with the total. */
  CHECK_EQ_INT(200, h->rowSize);
  CHECK_EQ_INT(YSUCCESS, g_apis.SetDataType(h, YIMAGE_DATA_F32));
  CHECK_EQ_INT(40000, g_apis.GetTotalSize(h));
  /* Both copies of the pixel size have to move together: one channel of 4 bytes. */
  CHECK_EQ_INT(4, h->pixelSizeCopy);

  /* An allocated block keeps its layout. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 100, 100, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetDataType(h, YIMAGE_DATA_U16));
  /* YSUCCESS from SetDataType does not prove the type was applied; a caller has to read it back. */
  CHECK_EQ_INT(YIMAGE_DATA_U8, g_apis.GetDataType(h));
  CHECK_EQ_INT(10000, g_apis.GetTotalSize(h));
  FreeHandle(&h);
}

static void TestRealSize(void) {
  YImage* h = NewHandle();
  YImageSize size;
  /* Each side must lie between 1 and its stride. The pairs break one limit at a time: one past the
     width, one past the height, then zero and negative values. */
  const int32_t bad[][2] = {{641, 480}, {640, 481}, {0, 480}, {320, 0}, {-1, 10}};
  size_t i;
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 640, 480, YIMAGE_TYPE_NV21, 0, 0));
  for (i = 0; i < sizeof(bad) / sizeof(bad[0]); ++i) {
    CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetRealSize(h, bad[i][0], bad[i][1]));
  }
  size = g_apis.GetSize(h);
  CHECK(size.width == 640 && size.height == 480);
  CHECK_EQ_INT(YSUCCESS, g_apis.SetRealSize(h, 320, 240));
  size = g_apis.GetSize(h);
  CHECK(size.width == 320 && size.height == 240);
  CHECK_EQ_INT(320, g_apis.GetWidth(h));
  CHECK_EQ_INT(240, g_apis.GetHeight(h));
  /* Only the visible size shrinks; the stride still describes the block, so rows keep their place. */
  size = g_apis.GetStrideSize(h);
  CHECK(size.width == 640 && size.height == 480);
  /* The limit is the stride and not the current real size, so growing back from 320 x 240 is
     accepted. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetRealSize(h, 640, 480));
  FreeHandle(&h);
}

/* ---- Ion descriptors -------------------------------------------------------------- */

static int32_t IonCount(YImage* h) {
  /* Folds result code and count into one number: the count on success, 0 when no descriptor is
     set, and any other code negated, so YINVALID_PARAM (10) would come out as -10. */
  int32_t* fds = NULL;
  /* Starts at -1 so that a success without a written count cannot pass as 0. */
  int32_t count = -1;
  const int32_t rc = g_apis.GetIonFd(h, &fds, &count);
  return rc == YSUCCESS ? count : (rc == YFAILED ? 0 : -rc);
}

static void TestIonFds(void) {
  YImage* h = NewHandle();
  const int32_t four[] = {5, 6, 7, 8};
  const int32_t withZero[] = {5, 0};
  const int32_t withNegative[] = {-3};
  const int32_t two[] = {5, 6};
  const int32_t three[] = {11, 12, 13};
  int32_t* fds = NULL;
  int32_t* first = NULL;
  int32_t count = 0;

  /* Having no descriptors is reported as YFAILED, not as success with a count of 0, and the out
     pointer stays null. */
  CHECK_EQ_INT(YFAILED, g_apis.GetIonFd(h, &fds, &count));
  CHECK(fds == NULL);

  CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, two, 2));
  CHECK_EQ_INT(YSUCCESS, g_apis.GetIonFd(h, &fds, &count));
  CHECK_EQ_INT(2, count);
  CHECK(fds != NULL && fds[0] == 5 && fds[1] == 6);
  /* The array is the handle's own. */
  CHECK(fds == h->ionFd);
  /* Kept to show later that a new set of descriptors lands in the same array, which also means an
     earlier returned pointer sees the new values. */
  first = fds;

  /* Every refusal leaves no descriptor. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, four, 4));
  CHECK_EQ_INT(0, IonCount(h));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, two, 2));
  /* The first entry is valid and the second is not, so this catches a partial store: after the
     refusal neither the old pair nor the leading 5 may remain. */
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, withZero, 2));
  CHECK_EQ_INT(0, IonCount(h));
  CHECK(h->ionFd[0] == 0 && h->ionFd[1] == 0);
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, withNegative, 1));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, NULL, 2));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, two, 0));
  CHECK_EQ_INT(YINVALID_PARAM, g_apis.SetIonFd(h, two, -1));
  CHECK_EQ_INT(0, IonCount(h));

  /* Three is the full capacity, and a set still works after a run of refusals. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, three, 3));
  CHECK_EQ_INT(YSUCCESS, g_apis.GetIonFd(h, &fds, &count));
  CHECK_EQ_INT(3, count);
  CHECK(fds == first && fds[0] == 11 && fds[1] == 12 && fds[2] == 13);

  /* Allocate and Prepare start from no descriptors. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 4, 4, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(0, IonCount(h));
  /* The count decides, not the array: only the 5 is taken from two. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetIonFd(h, two, 1));
  CHECK_EQ_INT(1, IonCount(h));
  {
    unsigned char plane[16];
    CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 4, 4, plane, NULL, NULL, YIMAGE_TYPE_GRAY));
    CHECK_EQ_INT(0, IonCount(h));
  }
  FreeHandle(&h);
}

/* ---- EXIF text and the plain fields --------------------------------------------- */

static void TestExifModuleInfo(void) {
  YImage* h = NewHandle();
  const char* text;
  CHECK(g_apis.GetExifModuleInfo(h) == NULL);
  /* An empty text on a handle without text leaves it without text. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, ""));
  CHECK(g_apis.GetExifModuleInfo(h) == NULL);

  /* Three characters and the terminator need four bytes, the buffer length the next text is
     checked against. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "abc"));
  text = g_apis.GetExifModuleInfo(h);
  CHECK(text != NULL && strcmp(text, "abc") == 0);
  /* "d" needs only two bytes, but the bytes up to text[3] are read below, so the buffer may not be
     smaller than four. Leftover letters of "abc" would show there. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "d"));
  text = g_apis.GetExifModuleInfo(h);
  CHECK(text != NULL && strcmp(text, "d") == 0);
  /* The rest of the four-byte buffer is zero. */
  CHECK(text[1] == 0 && text[2] == 0 && text[3] == 0);

  /* A copy: the caller's text may change afterwards. */
  {
    char mine[16];
    strcpy(mine, "module_x1");
    CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, mine));
    mine[0] = 'Z';
    CHECK(strcmp(g_apis.GetExifModuleInfo(h), "module_x1") == 0);
    CHECK(g_apis.GetExifModuleInfo(h) != mine);
  }
  /* The handle's own text, or a part of it, handed back. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, g_apis.GetExifModuleInfo(h)));
  CHECK(strcmp(g_apis.GetExifModuleInfo(h), "module_x1") == 0);
  /* Skips the 7 characters of "module_" and leaves "x1". The source lies inside the handle's own
     buffer, so SetExifModuleInfo must not free or overwrite it before the copy is done. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, g_apis.GetExifModuleInfo(h) + 7));
  CHECK(strcmp(g_apis.GetExifModuleInfo(h), "x1") == 0);

  /* NULL clears the text. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, NULL));
  CHECK(g_apis.GetExifModuleInfo(h) == NULL);
  /* 18 characters after a clear, so the setter has to provide a larger buffer from nothing. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "longer module text"));
  CHECK(strcmp(g_apis.GetExifModuleInfo(h), "longer module text") == 0);
  FreeHandle(&h);
}

static void TestPlainFields(void) {
  YImage* h = NewHandle();
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 4, 4, YIMAGE_TYPE_BGR, 0, 0));
  /* Stored unchanged, whatever the value. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetRotation(h, 45));
  CHECK_EQ_INT(45, g_apis.GetRotation(h));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifRoleType(h, 7));
  CHECK_EQ_INT(7, g_apis.GetExifRoleType(h));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetIntParam(h, -12345));
  CHECK_EQ_INT(-12345, g_apis.GetIntParam(h));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetFloatParam0(h, 1.25f));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetFloatParam1(h, -2.5f));
  CHECK_EQ_INT(YSUCCESS, g_apis.SetFloatParam2(h, 3.75f));
  /* These values are exact in binary, so comparing with == is sound. */
  CHECK(g_apis.GetFloatParam0(h) == 1.25f);
  CHECK(g_apis.GetFloatParam1(h) == -2.5f);
  CHECK(g_apis.GetFloatParam2(h) == 3.75f);
  CHECK_EQ_INT(YSUCCESS, g_apis.SetExifModuleInfo(h, "cam"));
  /* This, the text and the reserved field are set only so that the next Allocate has something to
     reset. */
  CHECK_EQ_INT(YSUCCESS, g_apis.SetRealSize(h, 2, 3));
  /* Written directly because the table has no setter for it. */
  h->reserved = 99;

  /* A new Allocate starts from a fresh geometry. */
  CHECK_EQ_INT(YSUCCESS, g_apis.Allocate(h, 6, 2, YIMAGE_TYPE_GRAY, 0, 0));
  CHECK_EQ_INT(0, g_apis.GetRotation(h));
  CHECK_EQ_INT(0, g_apis.GetExifRoleType(h));
  CHECK_EQ_INT(0, g_apis.GetIntParam(h));
  CHECK_EQ_INT(0, h->reserved);
  CHECK(g_apis.GetFloatParam0(h) == 0.0f && g_apis.GetFloatParam1(h) == 0.0f &&
        g_apis.GetFloatParam2(h) == 0.0f);
  CHECK(g_apis.GetExifModuleInfo(h) == NULL);
  /* The real size follows the new 6 x 2 request instead of the 2 x 3 set before. */
  CHECK_EQ_INT(6, g_apis.GetWidth(h));
  CHECK_EQ_INT(2, g_apis.GetHeight(h));
  FreeHandle(&h);
}

/* ---- Type codes --------------------------------------------------------------------- */

static void TestTypeCodes(void) {
  /* Every YImage type code with its channels and 4:2:0 flag; codes beside
     them are laid out as three channels at ratio 1. */
  const int32_t table[][3] = {
      {0, 1, 0},   {1, 3, 0},   {2, 3, 0},   {3, 4, 0},   {4, 4, 0},   {100, 1, 1},
      {101, 1, 1}, {102, 1, 1}, {103, 1, 1}, {200, 2, 0}, {201, 2, 0}, {202, 2, 0},
      {203, 2, 0}, {300, 1, 1}, {5, 3, 0},   {6, 3, 0},   {12, 3, 0},  {99, 3, 0},
      {104, 3, 0}, {199, 3, 0}, {204, 3, 0}, {301, 3, 0}, {-1, 3, 0},
  };
  /* 64 bytes cover the largest layout below: 4 x 2 with four channels is 32. */
  unsigned char plane[4 * 4 * 4];
  YImage* h = NewHandle();
  size_t i;
  for (i = 0; i < sizeof(table) / sizeof(table[0]); ++i) {
    const int32_t channels = table[i][1];
    /* Multiplying before dividing keeps the integers exact: 4 * 2 * 1 * 3 / 2 = 12, and 4 * 2 * 3
       = 24 for a code laid out as three channels. */
    const int32_t total = table[i][2] ? 4 * 2 * channels * 3 / 2 : 4 * 2 * channels;
    const int failuresBefore = g_failures;
    CHECK_EQ_INT(YSUCCESS, g_apis.Prepare(h, 4, 2, plane, NULL, NULL, table[i][0]));
    /* An unlisted code is stored as given, even though its layout falls back to three channels. */
    CHECK_EQ_INT(table[i][0], g_apis.GetImageType(h));
    CHECK_EQ_INT(channels, g_apis.GetChannels(h));
    CHECK_EQ_INT(total, g_apis.GetTotalSize(h));
    CHECK(h->sizeRatio == (table[i][2] ? 1.5f : 1.0f));
    if (g_failures != failuresBefore) printf("  for type code %d\n", table[i][0]);
  }
  FreeHandle(&h);
}

int main(void) {
  /* Needs no table, only the header. TestFilling comes next because everything after it calls
     through g_apis. */
  TestLayout();
  TestFilling();
  if (g_apis.CreateHandle == NULL) {
    printf("FAIL the table was not filled\n");
    return 1;
  }
  TestLifeCycle();
  TestNullHandle();
  TestAllocateLayout();
  TestAllocateRefusals();
  TestPrepare();
  TestSetDataType();
  TestRealSize();
  TestIonFds();
  TestExifModuleInfo();
  TestPlainFields();
  TestTypeCodes();
  /* The status is 1 whatever the count: where only the low 8 bits are passed on, returning 256
     itself would look like success. */
  if (g_failures != 0) {
    printf("%d check(s) failed\n", g_failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
