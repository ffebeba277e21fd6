#include <qorpcx/image.h>
#include <stdio.h>

int main(int argc, char **argv) { /* page 3 of the DCX argv[1] as a PPM on standard output */
  qorpcx_doc *doc = NULL;
  qorpcx_page_info info;
  unsigned char *rgb = NULL;
  if (argc != 2 || qorpcx_open(argv[1], &doc) || qorpcx_load_page(doc, 3, QORPCX_ROWS_RGB, &info, &rgb))
    return fprintf(stderr, "%s\n", qorpcx_last_error()), qorpcx_close(doc), 1;
  printf("P6\n%d %d\n255\n", info.width, info.height);
  fwrite(rgb, 3 * (size_t)info.width, (size_t)info.height, stdout);
  qorpcx_free(rgb);
  return qorpcx_close(doc) != QORPCX_OK;
}
