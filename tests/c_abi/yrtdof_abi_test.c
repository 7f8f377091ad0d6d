/* The exported depth-of-field table as a C caller sees it: table and record
 * layout, the filling rule, the handle life cycle and the result codes
 * 0/1/10/11. Images are YImage handles of the image table. Prints one line per
 * failed check and exits with status 1 when any check failed.
 *
 * Where the answer depends on the pipeline the build links (a frame that
 * passes every argument check), the test accepts what the pipeline may answer
 * (0 or 1) and checks only that no argument code comes back. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zq/yimage_api.h"
#include "zq/yrtdof_api.h"

#include "c_check.h"

static YRTDofApis g_dof;
static YImageApis g_img;

static const char kVersionText[] = "2.0.0.0000.A0000+r21062314.70f67d0e";

/* ---- Layout ------------------------------------------------------------------------ */

static void TestLayout(void) {
  CHECK_EQ_INT(56, sizeof(YRTDofApis));
  CHECK_EQ_INT(0, offsetof(YRTDofApis, create));
  CHECK_EQ_INT(8, offsetof(YRTDofApis, release));
  CHECK_EQ_INT(16, offsetof(YRTDofApis, init));
  CHECK_EQ_INT(24, offsetof(YRTDofApis, run));
  CHECK_EQ_INT(32, offsetof(YRTDofApis, onFocused));
  CHECK_EQ_INT(40, offsetof(YRTDofApis, getDetectStatus));
  CHECK_EQ_INT(48, offsetof(YRTDofApis, getVersion));

  CHECK_EQ_INT(40, sizeof(YRTDofConfig));
  CHECK_EQ_INT(0, offsetof(YRTDofConfig, mecpData));
  CHECK_EQ_INT(8, offsetof(YRTDofConfig, mecpSize));
  CHECK_EQ_INT(16, offsetof(YRTDofConfig, calibData));
  CHECK_EQ_INT(24, offsetof(YRTDofConfig, calibSize));
  CHECK_EQ_INT(32, offsetof(YRTDofConfig, modelPath));

  CHECK_EQ_INT(48, sizeof(YRTDofRunParams));
  CHECK_EQ_INT(0, offsetof(YRTDofRunParams, fNumber));
  CHECK_EQ_INT(4, offsetof(YRTDofRunParams, focusX));
  CHECK_EQ_INT(8, offsetof(YRTDofRunParams, focusY));
  CHECK_EQ_INT(16, offsetof(YRTDofRunParams, faceCount));
  CHECK_EQ_INT(24, offsetof(YRTDofRunParams, faces));
  CHECK_EQ_INT(40, offsetof(YRTDofRunParams, phoneAngle));
  CHECK_EQ_INT(4, sizeof(((YRTDofRunParams*)0)->fNumber));

  CHECK_EQ_INT(16, sizeof(YFace));
  CHECK_EQ_INT(0, offsetof(YFace, left));
  CHECK_EQ_INT(4, offsetof(YFace, top));
  CHECK_EQ_INT(8, offsetof(YFace, right));
  CHECK_EQ_INT(12, offsetof(YFace, bottom));
}

/* ---- Filling rule --------------------------------------------------------------------- */

static void TestFilling(void) {
  unsigned char pattern[sizeof(YRTDofApis)];
  YRTDofApis table;
  const int32_t badSizes[] = {0, -56, 8, 48, 55, 57, 64, 112};
  const char* badVersions[] = {"", "5.0", "5.0.1", "5.0.0 ", " 5.0.0", "4.0.0", "5.0.00", NULL};
  size_t i;

  memset(pattern, 0xA5, sizeof(pattern));
  for (i = 0; i < sizeof(badSizes) / sizeof(badSizes[0]); ++i) {
    memcpy(&table, pattern, sizeof(table));
    CHECK_EQ_INT(0, zyr_rtdof_get_apis_lite(&table, badSizes[i], ZYR_APIS_VERSION));
    CHECK(memcmp(&table, pattern, sizeof(table)) == 0);
  }
  for (i = 0; i < sizeof(badVersions) / sizeof(badVersions[0]); ++i) {
    memcpy(&table, pattern, sizeof(table));
    CHECK_EQ_INT(0, zyr_rtdof_get_apis_lite(&table, 56, badVersions[i]));
    CHECK(memcmp(&table, pattern, sizeof(table)) == 0);
  }
  CHECK_EQ_INT(0, zyr_rtdof_get_apis_lite(NULL, 56, "5.0.0"));

  memcpy(&table, pattern, sizeof(table));
  CHECK_EQ_INT(1, zyr_rtdof_get_apis_lite(&table, 56, "5.0.0"));
  CHECK(table.create != NULL && table.release != NULL && table.init != NULL && table.run != NULL &&
        table.onFocused != NULL && table.getDetectStatus != NULL && table.getVersion != NULL);
  /* Seven distinct entries. */
  {
    const void* entries[7];
    size_t a, b;
    memcpy(entries, &table, sizeof(entries));
    for (a = 0; a < 7; ++a) {
      for (b = a + 1; b < 7; ++b) CHECK(entries[a] != entries[b]);
    }
  }
  g_dof = table;
  CHECK_EQ_INT(1, zyr_image_get_apis_lite(&g_img, (int32_t)sizeof(g_img), ZYR_APIS_VERSION));
}

/* ---- Version text ---------------------------------------------------------------------- */

static void TestVersion(void) {
  int notAHandle = 0;
  CHECK(strcmp(g_dof.getVersion(NULL), "v0.0.0") == 0);
  /* Any other pointer gives the text; the handle is never read. */
  CHECK(strcmp(g_dof.getVersion((_YRTDofHandle*)(void*)&notAHandle), kVersionText) == 0);
}

/* ---- Images ---------------------------------------------------------------------------- */

static YImage* NewImage(int32_t width, int32_t height, int32_t type) {
  YImage* h = NULL;
  CHECK_EQ_INT(YSUCCESS, g_img.CreateHandle(&h));
  CHECK_EQ_INT(YSUCCESS,
               g_img.Allocate(h, width, height, type, YIMAGE_DATA_U8, YIMAGE_STORE_ONE_BUFFER));
  return h;
}

static YRTDofRunParams Params(void) {
  YRTDofRunParams p;
  memset(&p, 0, sizeof(p));
  p.fNumber = 2.0f;
  p.focusX = 32;
  p.focusY = 24;
  p.phoneAngle = 0;
  return p;
}

/* ---- Handle life cycle and codes ------------------------------------------------------- */

static void TestLifeCycle(void) {
  _YRTDofHandle* dof = NULL;
  _YRTDofHandle* second = NULL;
  _YRTDofHandle* stale = NULL;
  _YRTDofHandle* nullHandle = NULL;
  YRTDofConfig config;
  memset(&config, 0, sizeof(config));

  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.create(NULL));
  CHECK_EQ_INT(YSUCCESS, g_dof.create(&dof));
  CHECK(dof != NULL);
  stale = dof;

  /* A live handle in *out is not created over. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.create(&dof));
  CHECK(dof == stale);
  /* A second pipeline of the same kind (same configuration) is refused. */
  CHECK_EQ_INT(YFAILED, g_dof.create(&second));
  CHECK(second == NULL);

  CHECK(strcmp(g_dof.getVersion(dof), kVersionText) == 0);
  CHECK_EQ_INT(YSUCCESS, g_dof.onFocused(dof));
  CHECK_EQ_INT(0, g_dof.getDetectStatus(dof));
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.onFocused(NULL));
  CHECK_EQ_INT(YFAILED, g_dof.getDetectStatus(NULL));

  /* init: null handle, null config; a config without a model directory is
   * refused by the pipeline. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.init(NULL, &config));
  CHECK_EQ_INT(YINVALID_PARAM, g_dof.init(dof, NULL));
  CHECK_EQ_INT(YFAILED, g_dof.init(dof, &config));
  config.modelPath = "/nonexistent/zq_rtdof/models";
  CHECK_EQ_INT(YFAILED, g_dof.init(dof, &config));

  /* run. */
  {
    YImage* main = NewImage(64, 48, YIMAGE_TYPE_NV21);
    YImage* aux = NewImage(32, 24, YIMAGE_TYPE_NV21);
    YImage* out = NewImage(64, 48, YIMAGE_TYPE_NV21);
    YImage* empty = NULL;
    YImage* badType = NewImage(64, 48, 104);
    YImage* badRotation = NewImage(64, 48, YIMAGE_TYPE_NV21);
    const YFace faces[2] = {{1, 2, 11, 22}, {20, 20, 30, 40}};
    YRTDofRunParams p = Params();
    int32_t result;
    struct {
      int32_t faceCount;
      const YFace* faces;
      int32_t phoneAngle;
      int32_t want;
    } faceCases[] = {
        {2, NULL, 0, YINVALID_PARAM},          {-1, NULL, 0, YINVALID_PARAM},
        {-1, faces, 0, YINVALID_PARAM},        {0, NULL, 45, YINVALID_PARAM},
        {1, faces, 360, YINVALID_PARAM},       {YRTDOF_MAX_FACES + 1, faces, 0, YINVALID_PARAM},
        {INT32_MAX, faces, 0, YINVALID_PARAM},
    };
    size_t i;
    CHECK_EQ_INT(YSUCCESS, g_img.CreateHandle(&empty));
    CHECK_EQ_INT(YSUCCESS, g_img.SetRotation(badRotation, 45));

    CHECK_EQ_INT(YINVALID_HANDLE, g_dof.run(NULL, &p, main, aux, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, NULL, main, aux, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, NULL, aux, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, NULL, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, aux, NULL));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, empty, aux, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, empty, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, aux, empty));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, badType, aux, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, badRotation, out));
    CHECK_EQ_INT(YINVALID_PARAM, g_dof.run(dof, &p, main, aux, badType));
    for (i = 0; i < sizeof(faceCases) / sizeof(faceCases[0]); ++i) {
      p = Params();
      p.faceCount = faceCases[i].faceCount;
      p.faces = faceCases[i].faces;
      p.phoneAngle = faceCases[i].phoneAngle;
      result = g_dof.run(dof, &p, main, aux, out);
      if (result != faceCases[i].want) {
        printf("FAIL face case %u: %d\n", (unsigned)i, (int)result);
        ++g_failures;
      }
    }

    /* Frames that pass every check: the pipeline answers. */
    p = Params();
    result = g_dof.run(dof, &p, main, aux, out);
    CHECK(result == YSUCCESS || result == YFAILED);
    p.faceCount = 2;
    p.faces = faces;
    p.phoneAngle = 270;
    p.fNumber = 40.0f; /* clamped, not refused */
    p.focusX = -7;     /* replaced by the centre, not refused */
    result = g_dof.run(dof, &p, main, aux, out);
    CHECK(result == YSUCCESS || result == YFAILED);
    p.faceCount = 0; /* a list with no count is no list */
    result = g_dof.run(dof, &p, main, aux, out);
    CHECK(result == YSUCCESS || result == YFAILED);

    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&main));
    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&aux));
    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&out));
    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&empty));
    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&badType));
    CHECK_EQ_INT(YSUCCESS, g_img.ReleaseHandle(&badRotation));
  }

  /* release. */
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.release(NULL));
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.release(&nullHandle));
  CHECK_EQ_INT(YSUCCESS, g_dof.release(&dof));
  CHECK(dof == NULL);

  /* The released pointer, kept elsewhere, is invalid everywhere (and is
   * compared, never read). */
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.release(&stale));
  CHECK(stale != NULL);
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.onFocused(stale));
  CHECK_EQ_INT(YFAILED, g_dof.getDetectStatus(stale));
  CHECK_EQ_INT(YINVALID_HANDLE, g_dof.init(stale, &config));
  {
    YRTDofRunParams p = Params();
    CHECK_EQ_INT(YINVALID_HANDLE, g_dof.run(stale, &p, NULL, NULL, NULL));
  }
  CHECK(strcmp(g_dof.getVersion(stale), kVersionText) == 0);

  /* The pipeline is free again once its handle is gone; a stale value in *out
   * is overwritten. */
  second = stale;
  CHECK_EQ_INT(YSUCCESS, g_dof.create(&second));
  CHECK(second != NULL);
  CHECK_EQ_INT(YSUCCESS, g_dof.release(&second));
}

int main(void) {
  TestLayout();
  TestFilling();
  if (g_dof.create == NULL || g_img.CreateHandle == NULL) {
    printf("FAIL the tables were not filled\n");
    return 1;
  }
  TestVersion();
  TestLifeCycle();
  if (g_failures != 0) {
    printf("%d check(s) failed\n", g_failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
