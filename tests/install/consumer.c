/* A program of a package's user, strictly C99: reads page 3 of a DCX into
 * pixels through the pixel library and writes them as a binary PPM; sets up
 * the driver's entry table through its public header, and names a driver
 * code in the words every host uses.
 *
 *   consumer_c DCX PPM */
#include <qorpcx/image.h>
#include <qorpcx/qorpcx.h>
#include <stdio.h>
#include <string.h>

static int fail(const char* what, qorpcx_doc* doc) {
  fprintf(stderr, "%s: %s\n", what, qorpcx_last_error());
  qorpcx_close(doc);
  return 1;
}

int main(int argc, char** argv) {
  qorpcx_doc* doc = NULL;
  qorpcx_page_info info;
  unsigned char* rgb = NULL;
  DriverTable slots;
  int32_t version = 0;
  FILE* out;
  int written;

  if (argc != 3) return 2;
  memset(slots, 0, sizeof slots);
  QorIFSetupEx(&version, slots, DRIVER_HOST_VERSION_ALL);
  if (version != DRIVER_TABLE_VERSION || slots[DRIVER_TABLE_SLOTS - 1] == NULL) {
    fprintf(stderr, "entry table version %d\n", (int)version);
    return 1;
  }
  if (strcmp(QorPcxErrorWords(QOR_E_DISK_FULL), "") == 0) return 1;

  if (qorpcx_open(argv[1], &doc) != QORPCX_OK) return fail("open", doc);
  if (qorpcx_page_count(doc) != 3) return fail("not three pages", doc);
  if (qorpcx_load_page(doc, 3, QORPCX_ROWS_RGB, &info, &rgb) != QORPCX_OK) return fail("page 3", doc);
  out = fopen(argv[2], "wb");
  written = out != NULL && fprintf(out, "P6\n%d %d\n255\n", info.width, info.height) > 0 &&
            fwrite(rgb, 3 * (size_t)info.width, (size_t)info.height, out) == (size_t)info.height;
  if (out != NULL && fclose(out) != 0) written = 0;
  qorpcx_free(rgb);
  if (qorpcx_close(doc) != QORPCX_OK || !written) return 1;
  printf("page 3: %d x %d\n", info.width, info.height);
  return 0;
}
