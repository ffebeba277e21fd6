/* The pixel library writing a new DCX from PBM files, as import_bench.py
 * sets it beside `qorpcx import`: each file read whole, its bits turned
 * into the library's (a set bit white), written as one page.
 *
 *     qor_library_write OUT.dcx IN.pbm... */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qorpcx/image.h"

static int fail(const char* what) {
  fprintf(stderr, "qor_library_write: %s: %s\n", what, qorpcx_last_error());
  return 1;
}

/* A number of a PBM header, white space and comments before it skipped;
 * the one white space byte behind it is taken. */
static int header_number(FILE* f, int* out) {
  int c = fgetc(f);
  while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
    if (c == '#') {
      while (c != '\n' && c != EOF) c = fgetc(f);
    }
    c = fgetc(f);
  }
  if (c < '0' || c > '9') return 0;
  *out = 0;
  while (c >= '0' && c <= '9') {
    *out = *out * 10 + (c - '0');
    c = fgetc(f);
  }
  return 1;
}

static unsigned char* pixels;
static size_t capacity;

static int write_pbm(qorpcx_doc* doc, const char* name) {
  FILE* f = fopen(name, "rb");
  int width = 0, height = 0;
  if (f == NULL || fgetc(f) != 'P' || fgetc(f) != '4' || !header_number(f, &width) || !header_number(f, &height)) {
    fprintf(stderr, "qor_library_write: %s: not a binary PBM\n", name);
    if (f != NULL) fclose(f);
    return 1;
  }
  const size_t stride = ((size_t)width + 7) / 8, bytes = stride * (size_t)height;
  if (bytes > capacity) {
    free(pixels);
    capacity = bytes;
    pixels = malloc(capacity);
  }
  const size_t got = pixels != NULL ? fread(pixels, 1, bytes, f) : 0;
  fclose(f);
  if (got != bytes) {
    fprintf(stderr, "qor_library_write: %s: cannot be read whole\n", name);
    return 1;
  }
  /* PBM sets a bit for black. */
  for (size_t i = 0; i < bytes; ++i) pixels[i] = (unsigned char)~pixels[i];
  qorpcx_page_layout layout;
  memset(&layout, 0, sizeof layout);
  layout.store = QORPCX_STORE_BINARY_PACKED;
  layout.width = width;
  layout.height = height;
  return qorpcx_write_page(doc, &layout, pixels, stride) == QORPCX_OK ? 0 : fail(name);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qor_library_write OUT.dcx IN.pbm...\n");
    return 2;
  }
  qorpcx_doc* doc = NULL;
  if (qorpcx_create(argv[1], QORPCX_FORMAT_DCX, &doc) != QORPCX_OK) return fail(argv[1]);
  for (int i = 2; i < argc; ++i) {
    if (write_pbm(doc, argv[i]) != 0) return qorpcx_discard(doc), 1;
  }
  free(pixels);
  return qorpcx_close(doc) == QORPCX_OK ? 0 : fail(argv[1]);
}
