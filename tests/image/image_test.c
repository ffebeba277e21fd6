/* The pixel library through its C interface, as a C99 program uses it:
 * pages written in every way of storing them and read back in every kind
 * of rows, documents from files, memory and callbacks, the coded copy, and
 * the failures a caller meets. */
#include <qorpcx/image.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The checks below run in sequence from main, which makes a scratch directory, builds five test
   pages in memory and hands them to the tests. The round trip test comes first because it writes
   pages.dcx, which later tests open. A failed CHECK prints the condition, adds to this counter and
   lets the run go on, so one run can report several faults. The exit status comes from the counter
   at the end. Code on other threads counts in its own job instead, because this counter has no
   lock. */
static int failures = 0;

/* The condition is evaluated once, so a call with side effects can stand inside it. The macro does
   not return: code after a failed check still runs with whatever the failed call left. The
   do/while wrapper lets it be used as a single statement after a for or an if. */
#define CHECK(cond)                                                                          \
  do {                                                                                       \
    if (!(cond)) {                                                                           \
      fprintf(stderr, "%s:%d: %s failed (last error: %s)\n", __FILE__, __LINE__, #cond,       \
              qorpcx_last_error());                                                          \
      ++failures;                                                                            \
    }                                                                                        \
  } while (0)

/* 13 pixels fill 13 bits, so a row takes 2 bytes with 3 bits over; at 4 bits they take 52 bits, or
   7 bytes with half a byte over. As RGB a row is 39 bytes. Padding mistakes therefore show at
   these depths. */
#define W 13 /* odd, past a byte, short of two */
#define H 5

/* Set once by main before the first call to in_dir. */
static char dir[64];

/* Two static buffers are used in turn, so two results can stand in one argument list, as the shell
   commands below need. A third call overwrites the first result. A caller that keeps a pointer
   must count the calls made in between, and there is no lock for calls from several threads. */
static const char* in_dir(const char* name) {
  static char path[2][128];
  static int which = 0;
  which ^= 1;
  snprintf(path[which], sizeof path[which], "%s/%s", dir, name);
  return path[which];
}

/* The pages of the test document: what they are given and what they show. */
typedef struct {
  /* The QORPCX_STORE constant passed in the layout when the page is written; kind below is what
     the library must report when it is read back. */
  int store;
  int kind;
  int channels; /* of the rows given */
  /* Sized for three channels. Pages of one channel use only the first W * H bytes. */
  unsigned char given[W * H * 3];
  unsigned char rgb[W * H * 3]; /* what each pixel shows */
} TestPage;

/* Five RGB triples. The pixels of the palette page run through indices 0 to 4, so each entry is
   used. */
static const unsigned char kPalette[5 * 3] = {200, 10, 10, 10, 200, 10, 10, 10, 200, 250, 250, 0, 0, 0, 0};

/* Fills both sides of each page: the samples handed to the library and the RGB they must show
   after a round trip. The order matters to the tests, which use fixed positions: pages[3] is the
   palette page, document page 4, and pages[4] is the RGB page, document page 5. */
static void make_pages(TestPage* pages) {
  const int stores[5] = {QORPCX_STORE_BINARY, QORPCX_STORE_GRAY4, QORPCX_STORE_GRAY8, QORPCX_STORE_PALETTE8,
                         QORPCX_STORE_RGB24};
  const int kinds[5] = {QORPCX_KIND_BILEVEL, QORPCX_KIND_GRAY, QORPCX_KIND_GRAY, QORPCX_KIND_INDEXED, QORPCX_KIND_RGB};
  for (int p = 0; p < 5; ++p) {
    TestPage* t = &pages[p];
    t->store = stores[p];
    t->kind = kinds[p];
    t->channels = stores[p] == QORPCX_STORE_RGB24 ? 3 : 1;
    for (int i = 0; i < W * H; ++i) {
      unsigned char shown[3];
      switch (stores[p]) {
        case QORPCX_STORE_BINARY:
          /* White where i is a multiple of 3: 0 gives 0, 1 gives 7 % 3 = 1 and so black, 3 gives
             21 % 3 = 0 and so white. */
          t->given[i] = (i * 7 % 3 == 0) ? 255 : 0;
          shown[0] = shown[1] = shown[2] = t->given[i];
          break;
        case QORPCX_STORE_GRAY4:
          t->given[i] = (unsigned char)(i * 37);
          /* Only the top four bits survive storing, and 17 spreads 0..15 over 0..255. For i = 5
             the sample is 185, its top half is 11, and the pixel shows 187. */
          shown[0] = shown[1] = shown[2] = (unsigned char)((t->given[i] >> 4) * 17);
          break;
        case QORPCX_STORE_GRAY8:
          /* The cast wraps past 255: i = 23 gives 256, stored as 0. */
          t->given[i] = (unsigned char)(i * 11 + 3);
          shown[0] = shown[1] = shown[2] = t->given[i];
          break;
        case QORPCX_STORE_PALETTE8:
          t->given[i] = (unsigned char)(i % 5);
          memcpy(shown, kPalette + 3 * (i % 5), 3);
          break;
        default:
          /* The channels differ in slope and start, so swapped channels would be noticed: pixel 1
             is 3, 54, 105. */
          for (int c = 0; c < 3; ++c) t->given[3 * i + c] = shown[c] = (unsigned char)(i * (c + 3) + c * 50);
          break;
      }
      memcpy(t->rgb + 3 * i, shown, 3);
    }
  }
}

/* Writes one test page whole, with rows packed without gaps. Returns the library's code unchecked,
   because some callers expect a refusal. */
static int write_page(qorpcx_doc* doc, const TestPage* t) {
  qorpcx_page_layout layout = {0};
  layout.store = t->store;
  layout.width = W;
  layout.height = H;
  /* The two resolutions differ so that a swap of x and y shows in check_pages. */
  layout.x_dpi = 200;
  layout.y_dpi = 100;
  /* For the other stores the palette stays NULL with no entries, from the zeroed layout. */
  if (t->store == QORPCX_STORE_PALETTE8) {
    layout.palette = kPalette;
    layout.palette_entries = 5;
  }
  return qorpcx_write_page(doc, &layout, t->given, (size_t)W * t->channels);
}

/* Returns the number of bytes read, or -1 when the file cannot be opened. At most capacity bytes
   are read, so a longer file gives capacity. */
static long file_bytes(const char* path, unsigned char* out, long capacity) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return -1;
  long n = (long)fread(out, 1, (size_t)capacity, f);
  fclose(f);
  return n;
}

/* Every page read back as RGB, gray, indices and as stored. */
static void check_pages(qorpcx_doc* doc, const TestPage* pages, int count) {
  CHECK(qorpcx_page_count(doc) == count);
  for (int p = 0; p < count; ++p) {
    const TestPage* t = &pages[p];
    qorpcx_page_info info;
    CHECK(qorpcx_page_info_get(doc, p + 1, &info) == QORPCX_OK);
    CHECK(info.width == W && info.height == H && info.kind == t->kind);
    CHECK(info.x_dpi == 200.0 && info.y_dpi == 100.0);
    unsigned char rgb[W * H * 3], gray[W * H], index[W * H], native[W * H * 3];
    CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
    CHECK(memcmp(rgb, t->rgb, sizeof rgb) == 0);
    CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_GRAY, gray, W) == QORPCX_OK);
    for (int i = 0; i < W * H; ++i) {
      const unsigned char* s = t->rgb + 3 * i;
      const unsigned luma = (299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u;
      if (gray[i] != luma) {
        CHECK(gray[i] == luma);
        break;
      }
    }
    if (t->kind == QORPCX_KIND_RGB) {
      CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_INDEX, index, W) == QORPCX_E_UNSUPPORTED);
      CHECK(strstr(qorpcx_last_error(), "page 5") != NULL);
      /* As stored: the three planes interleaved, as RGB rows are. */
      CHECK(info.native_row_bytes == W * 3);
      CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_NATIVE, native, W * 3) == QORPCX_OK);
      CHECK(memcmp(native, t->rgb, sizeof native) == 0);
      continue;
    }
    /* An index looked up in the palette shows the pixel. */
    CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_INDEX, index, W) == QORPCX_OK);
    for (int i = 0; i < W * H; ++i) {
      CHECK(index[i] < info.palette_entries);
      if (memcmp(info.palette + 3 * index[i], t->rgb + 3 * i, 3) != 0) {
        CHECK(!"palette entry shows the pixel");
        break;
      }
    }
    /* As stored: the indices packed at the page's bits, most significant first. */
    size_t row_bytes = 0;
    CHECK(qorpcx_row_bytes(doc, p + 1, QORPCX_ROWS_NATIVE, &row_bytes) == QORPCX_OK);
    CHECK(row_bytes == info.native_row_bytes && row_bytes == ((size_t)W * info.bits + 7) / 8);
    CHECK(qorpcx_read_page(doc, p + 1, QORPCX_ROWS_NATIVE, native, row_bytes) == QORPCX_OK);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const int bit = x * info.bits;
        const int value = (native[y * row_bytes + bit / 8] >> (8 - info.bits - bit % 8)) & ((1 << info.bits) - 1);
        if (value != index[y * W + x]) {
          CHECK(value == index[y * W + x]);
          y = H;
          break;
        }
      }
    }
  }
}

/* Every kind of rows of every kind of page, 640 x 480: the row bytes
 * qorpcx_row_bytes reports, and reads whole, loaded and row by row into
 * buffers of exactly that many bytes a row, which must neither overrun
 * (the sanitized build checks every byte) nor differ. */
static void test_row_bytes(void) {
  enum { BW = 640, BH = 480 };
  const struct {
    int store;
    size_t bytes[4]; /* GRAY, RGB, INDEX, NATIVE; 0: not given so */
  } kPages[] = {
      {QORPCX_STORE_BINARY, {BW, 3 * BW, BW, BW / 8}},       {QORPCX_STORE_GRAY4, {BW, 3 * BW, BW, BW / 2}},
      {QORPCX_STORE_GRAY8, {BW, 3 * BW, BW, BW}},            {QORPCX_STORE_PALETTE8, {BW, 3 * BW, BW, BW}},
      {QORPCX_STORE_RGB24, {BW, 3 * BW, 0, 3 * BW}},
  };
  const int count = (int)(sizeof kPages / sizeof kPages[0]);
  unsigned char* given = malloc((size_t)BW * BH * 3);
  unsigned char palette[3 * 256];
  CHECK(given != NULL);
  if (given == NULL) return;
  for (size_t i = 0; i < (size_t)BW * BH * 3; ++i) given[i] = (unsigned char)(i * 131 / 7 + i / 1999);
  for (int i = 0; i < 3 * 256; ++i) palette[i] = (unsigned char)(i * 29);
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_create(in_dir("sizes.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  for (int p = 0; p < count; ++p) {
    qorpcx_page_layout layout = {kPages[p].store, BW, BH, 0, 0, 0, NULL};
    if (kPages[p].store == QORPCX_STORE_PALETTE8) {
      layout.palette = palette;
      layout.palette_entries = 256;
    }
    CHECK(qorpcx_write_page(doc, &layout, given, kPages[p].store == QORPCX_STORE_RGB24 ? 3 * BW : BW) == QORPCX_OK);
  }
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  CHECK(qorpcx_open(in_dir("sizes.dcx"), &doc) == QORPCX_OK);
  for (int p = 0; p < count; ++p) {
    for (int rows = QORPCX_ROWS_GRAY; rows <= QORPCX_ROWS_NATIVE; ++rows) {
      const size_t want = kPages[p].bytes[rows - 1];
      size_t row_bytes = 12345;
      const int r = qorpcx_row_bytes(doc, p + 1, rows, &row_bytes);
      if (want == 0) {
        CHECK(r == QORPCX_E_UNSUPPORTED);
        CHECK(qorpcx_read_page(doc, p + 1, rows, given, 3 * BW) == QORPCX_E_UNSUPPORTED);
        continue;
      }
      if (r != QORPCX_OK || row_bytes != want) {
        fprintf(stderr, "page %d, rows %d: %d, %lu bytes, not %lu\n", p + 1, rows, r, (unsigned long)row_bytes,
                (unsigned long)want);
        CHECK(r == QORPCX_OK && row_bytes == want);
        continue;
      }
      unsigned char* whole = malloc(row_bytes * BH);
      unsigned char* by_rows = malloc(row_bytes * BH);
      unsigned char* loaded = NULL;
      qorpcx_page_info info;
      qorpcx_page* reader = NULL;
      CHECK(whole != NULL && by_rows != NULL);
      if (whole == NULL || by_rows == NULL) break;
      CHECK(qorpcx_read_page(doc, p + 1, rows, whole, row_bytes) == QORPCX_OK);
      CHECK(qorpcx_load_page(doc, p + 1, rows, &info, &loaded) == QORPCX_OK);
      CHECK(loaded != NULL && memcmp(loaded, whole, row_bytes * BH) == 0);
      CHECK(rows != QORPCX_ROWS_NATIVE || info.native_row_bytes == row_bytes);
      qorpcx_free(loaded);
      CHECK(qorpcx_page_open(doc, p + 1, rows, &reader, NULL) == QORPCX_OK);
      CHECK(qorpcx_page_read_rows(reader, by_rows, row_bytes, 1) == QORPCX_OK);
      CHECK(qorpcx_page_read_rows(reader, by_rows + row_bytes, row_bytes, BH - 1) == QORPCX_OK);
      qorpcx_page_close(reader);
      CHECK(memcmp(by_rows, whole, row_bytes * BH) == 0);
      free(whole);
      free(by_rows);
    }
  }
  /* Rows whose stride would carry them past the end of memory are refused
   * before a byte is written. */
  CHECK(qorpcx_read_page(doc, 1, QORPCX_ROWS_GRAY, given, (size_t)-1 / 2) == QORPCX_E_TOO_LARGE);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  free(given);
}

/* A reader that hands out a few bytes a call, and may fail part-way. */
typedef struct {
  const unsigned char* data;
  /* The position moves with each call, so a Chunks serves one reading from start to end and is set
     up afresh for another. */
  long size, at;
  long fail_at; /* -1: never */
} Chunks;

/* Gives back fewer bytes than asked for, which a caller of the callback must cope with. Returns 0
   at the end of the data and -1 for failure. */
static long long read_chunks(void* user, void* buffer, size_t size) {
  Chunks* c = (Chunks*)user;
  /* The position is tested before reading, so failure comes on the first call made at or past
     fail_at, not exactly at that byte. */
  if (c->fail_at >= 0 && c->at >= c->fail_at) return -1;
  size_t n = (size_t)(c->size - c->at);
  /* The piece size depends on the position: 1 byte at 0, 2 at 1, 4 at 3, then 1 again at 7, when
     the caller asks for at least that much. */
  const size_t piece = (size_t)(c->at % 7 + 1);
  if (n > piece) n = piece;
  if (n > size) n = size;
  memcpy(buffer, c->data + c->at, n);
  c->at += (long)n;
  return (long long)n;
}

/* Shared by the tests that need a document's bytes, which load it again before use. While the
   threads run it is only read. */
static unsigned char file_data[1 << 16];

/* Leaves pages.dcx behind for the later tests. The same bytes are then opened by name, from memory
   and through the callback, and must give the same pages each way. */
static void test_round_trip(const TestPage* pages) {
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_create(in_dir("pages.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  for (int p = 0; p < 5; ++p) CHECK(write_page(doc, &pages[p]) == QORPCX_OK);
  CHECK(qorpcx_page_count(doc) == 5);
  /* Closing a created document is what puts the file in place, so its result is checked like that
     of a write. */
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  CHECK(qorpcx_open(in_dir("pages.dcx"), &doc) == QORPCX_OK);
  CHECK(qorpcx_format(doc) == QORPCX_FORMAT_DCX);
  check_pages(doc, pages, 5);
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  const long size = file_bytes(in_dir("pages.dcx"), file_data, sizeof file_data);
  CHECK(size > 0);
  CHECK(qorpcx_open_memory(file_data, (size_t)size, &doc) == QORPCX_OK);
  check_pages(doc, pages, 5);
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  Chunks chunks = {file_data, size, 0, -1};
  CHECK(qorpcx_open_io(read_chunks, &chunks, &doc) == QORPCX_OK);
  check_pages(doc, pages, 5);
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  /* One page in a PCX of each way of storing it. */
  for (int p = 0; p < 5; ++p) {
    /* The same name is used for each page, so each round after the first also replaces a finished
       file. */
    CHECK(qorpcx_create(in_dir("one.pcx"), QORPCX_FORMAT_PCX, &doc) == QORPCX_OK);
    CHECK(write_page(doc, &pages[p]) == QORPCX_OK);
    CHECK(qorpcx_close(doc) == QORPCX_OK);
    CHECK(qorpcx_open(in_dir("one.pcx"), &doc) == QORPCX_OK);
    CHECK(qorpcx_format(doc) == QORPCX_FORMAT_PCX);
    unsigned char rgb[W * H * 3];
    CHECK(qorpcx_read_page(doc, 1, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
    CHECK(memcmp(rgb, pages[p].rgb, sizeof rgb) == 0);
    CHECK(qorpcx_close(doc) == QORPCX_OK);
  }
}

/* Rows one call at a time, with a stride wider than a row, as read whole. */
static void test_row_by_row(const TestPage* pages) {
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_open(in_dir("pages.dcx"), &doc) == QORPCX_OK);
  /* 39 bytes of pixels and 5 of gap make 44. */
  const size_t stride = W * 3 + 5;
  unsigned char rows[(W * 3 + 5) * H];
  /* The fill marks the gaps, so a write past the end of a row can be seen afterwards. */
  memset(rows, 0xEE, sizeof rows);
  qorpcx_page* reader = NULL;
  qorpcx_page_info info;
  CHECK(qorpcx_page_open(doc, 4, QORPCX_ROWS_RGB, &reader, &info) == QORPCX_OK);
  /* Five entries were written, yet 256 are reported; the five must come first and unchanged. */
  CHECK(info.kind == QORPCX_KIND_INDEXED && info.palette_entries == 256);
  CHECK(memcmp(info.palette, kPalette, sizeof kPalette) == 0);
  for (int y = 0; y < H; ++y) CHECK(qorpcx_page_read_rows(reader, rows + stride * y, stride, 1) == QORPCX_OK);
  /* The reader has given its H rows, so one more is an argument error and the row already in the
     buffer must stay intact for the comparison below. */
  CHECK(qorpcx_page_read_rows(reader, rows, stride, 1) == QORPCX_E_ARGUMENT);
  /* The document outlives its readers. */
  CHECK(qorpcx_close(doc) == QORPCX_E_MODE);
  /* The refused close left the document open. Once the reader is closed, the second close
     succeeds. */
  qorpcx_page_close(reader);
  for (int y = 0; y < H; ++y) {
    CHECK(memcmp(rows + stride * y, pages[3].rgb + W * 3 * y, W * 3) == 0);
    /* Looks at the first gap byte after each row. */
    CHECK(rows[stride * y + W * 3] == 0xEE);
  }
  CHECK(qorpcx_close(doc) == QORPCX_OK);
}

/* A page written a few rows a call, and one left short, which keeps the
 * document from being put in place. */
static void test_row_by_row_writing(const TestPage* pages) {
  const TestPage* t = &pages[4];
  qorpcx_page_layout layout = {QORPCX_STORE_RGB24, W, H, 0, 0, 0, NULL};
  unsigned char wide[(W * 3 + 2) * H];
  /* The rows are spread out to a stride of 41 bytes, two more than their pixels take. */
  for (int y = 0; y < H; ++y) memcpy(wide + (W * 3 + 2) * y, t->given + W * 3 * y, W * 3);
  qorpcx_doc* doc = NULL;
  qorpcx_page_writer* writer = NULL;
  CHECK(qorpcx_create(in_dir("rows.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  CHECK(qorpcx_page_create(doc, &layout, &writer) == QORPCX_OK);
  /* An open page writer blocks both another page and the closing of the document. Neither refusal
     harms the page being written, which goes on below. */
  CHECK(write_page(doc, &pages[0]) == QORPCX_E_MODE);
  CHECK(qorpcx_close(doc) == QORPCX_E_MODE);
  CHECK(qorpcx_page_write_rows(writer, wide, W * 3 + 2, 2) == QORPCX_OK);
  CHECK(qorpcx_page_write_rows(writer, wide + (W * 3 + 2) * 2, W * 3 + 2, H - 2) == QORPCX_OK);
  CHECK(qorpcx_page_write_rows(writer, wide, W * 3 + 2, 1) == QORPCX_E_ARGUMENT); /* one too many */
  CHECK(qorpcx_page_finish(writer) == QORPCX_OK);
  CHECK(qorpcx_page_create(doc, &layout, &writer) == QORPCX_OK);
  /* A stride of 0 is accepted when a single row is given, since there is no next row to step to. */
  for (int y = 0; y < H; ++y) CHECK(qorpcx_page_write_rows(writer, wide + (W * 3 + 2) * y, 0, 1) == QORPCX_OK);
  CHECK(qorpcx_page_finish(writer) == QORPCX_OK);
  CHECK(qorpcx_page_create(doc, &layout, &writer) == QORPCX_OK);
  CHECK(qorpcx_page_write_rows(writer, wide, W * 3 + 2, H - 1) == QORPCX_OK);
  CHECK(qorpcx_page_finish(writer) == QORPCX_E_IO); /* a row short */
  CHECK(strstr(qorpcx_last_error(), "4 of 5 rows") != NULL);
  /* After a page has failed, the document takes no more pages and cannot be completed, even though
     two good pages came before it. No file may appear under its name. */
  CHECK(write_page(doc, &pages[0]) == QORPCX_E_MODE);
  CHECK(qorpcx_close(doc) == QORPCX_E_IO);
  CHECK(access(in_dir("rows.dcx"), F_OK) != 0);

  /* The failed document must not block its name for a new one. */
  CHECK(qorpcx_create(in_dir("rows.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  for (int p = 0; p < 2; ++p) {
    CHECK(qorpcx_page_create(doc, &layout, &writer) == QORPCX_OK);
    CHECK(qorpcx_page_write_rows(writer, wide, W * 3 + 2, H) == QORPCX_OK);
    CHECK(qorpcx_page_finish(writer) == QORPCX_OK);
  }
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  unsigned char rgb[W * H * 3];
  CHECK(qorpcx_open(in_dir("rows.dcx"), &doc) == QORPCX_OK);
  CHECK(qorpcx_page_count(doc) == 2);
  for (int p = 1; p <= 2; ++p) {
    CHECK(qorpcx_read_page(doc, p, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
    CHECK(memcmp(rgb, t->rgb, sizeof rgb) == 0);
  }
  CHECK(qorpcx_close(doc) == QORPCX_OK);
}

/* Packed bits written come back as stored, as the page's own rows. */
static void test_packed_binary(void) {
  /* 21 pixels need 28 / 8 = 3 bytes, an odd row length. */
  enum { PW = 21, PH = 3, PB = (PW + 7) / 8 };
  unsigned char bits[PB * PH], back[PB * PH];
  for (int i = 0; i < PB * PH; ++i) bits[i] = (unsigned char)(i * 73 + 5);
  /* The bits after the last pixel are zero when read. */
  for (int y = 0; y < PH; ++y) bits[y * PB + PB - 1] &= (unsigned char)(0xFF << (PB * 8 - PW));
  qorpcx_page_layout layout = {QORPCX_STORE_BINARY_PACKED, PW, PH, 0, 0, 0, NULL};
  /* Counts from one format constant to the other, so it relies on their being neighbours in this
     order. */
  for (int f = QORPCX_FORMAT_PCX; f <= QORPCX_FORMAT_DCX; ++f) {
    qorpcx_doc* doc = NULL;
    /* The DCX is also written under a name ending in pcx and must still open. */
    CHECK(qorpcx_create(in_dir("packed.pcx"), f, &doc) == QORPCX_OK);
    /* A stride of 2 bytes is too short for a 3 byte row. The refused page must not count, or the
       PCX, which holds one page, would have no room for the next. */
    CHECK(qorpcx_write_page(doc, &layout, bits, PB - 1) == QORPCX_E_BUFFER);
    CHECK(qorpcx_write_page(doc, &layout, bits, PB) == QORPCX_OK);
    CHECK(qorpcx_close(doc) == QORPCX_OK);
    qorpcx_page_info info;
    CHECK(qorpcx_open(in_dir("packed.pcx"), &doc) == QORPCX_OK);
    CHECK(qorpcx_page_info_get(doc, 1, &info) == QORPCX_OK);
    CHECK(info.kind == QORPCX_KIND_BILEVEL && info.bits == 1 && !info.min_is_white);
    CHECK(qorpcx_read_page(doc, 1, QORPCX_ROWS_NATIVE, back, PB) == QORPCX_OK);
    CHECK(memcmp(back, bits, sizeof bits) == 0);
    CHECK(qorpcx_close(doc) == QORPCX_OK);
  }
}

/* A page copied as coded shows what it showed, in a DCX and in a PCX. */
static void test_copy(const TestPage* pages) {
  qorpcx_doc *from = NULL, *to = NULL;
  CHECK(qorpcx_open(in_dir("pages.dcx"), &from) == QORPCX_OK);
  CHECK(qorpcx_create(in_dir("copy.dcx"), QORPCX_FORMAT_DCX, &to) == QORPCX_OK);
  /* Palette, RGB and binary pages, out of their first order, so a copy that ignored the page
     number would be noticed. */
  const int order[3] = {4, 5, 1};
  for (int i = 0; i < 3; ++i) CHECK(qorpcx_copy_page(to, from, order[i]) == QORPCX_OK);
  /* The source has five pages. The refusal must leave the destination able to close with the three
     it has. */
  CHECK(qorpcx_copy_page(to, from, 6) == QORPCX_E_PAGE);
  CHECK(qorpcx_close(to) == QORPCX_OK);
  CHECK(qorpcx_create(in_dir("copy.pcx"), QORPCX_FORMAT_PCX, &to) == QORPCX_OK);
  CHECK(qorpcx_copy_page(to, from, 4) == QORPCX_OK);
  /* The second page is refused because a PCX holds one. */
  CHECK(qorpcx_copy_page(to, from, 5) == QORPCX_E_MODE);
  CHECK(qorpcx_close(to) == QORPCX_OK);
  CHECK(qorpcx_close(from) == QORPCX_OK);

  unsigned char rgb[W * H * 3];
  CHECK(qorpcx_open(in_dir("copy.dcx"), &to) == QORPCX_OK);
  CHECK(qorpcx_page_count(to) == 3);
  for (int i = 0; i < 3; ++i) {
    CHECK(qorpcx_read_page(to, i + 1, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
    CHECK(memcmp(rgb, pages[order[i] - 1].rgb, sizeof rgb) == 0);
  }
  CHECK(qorpcx_close(to) == QORPCX_OK);
  CHECK(qorpcx_open(in_dir("copy.pcx"), &to) == QORPCX_OK);
  CHECK(qorpcx_read_page(to, 1, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
  CHECK(memcmp(rgb, pages[3].rgb, sizeof rgb) == 0);
  CHECK(qorpcx_close(to) == QORPCX_OK);

  /* A page added to a document: the document written again under its own
   * name, its pages copied, while it is still open for reading. */
  CHECK(qorpcx_open(in_dir("copy.dcx"), &from) == QORPCX_OK);
  /* The new document does not touch the old file until it is closed, so the pages can still be
     copied out of it. */
  CHECK(qorpcx_create(in_dir("copy.dcx"), QORPCX_FORMAT_DCX, &to) == QORPCX_OK);
  for (int i = 1; i <= 3; ++i) CHECK(qorpcx_copy_page(to, from, i) == QORPCX_OK);
  CHECK(write_page(to, &pages[1]) == QORPCX_OK);
  CHECK(qorpcx_close(to) == QORPCX_OK);
  /* The name now stands for the new document, but the old handle must go on reading the one it
     opened. */
  CHECK(qorpcx_read_page(from, 3, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
  CHECK(qorpcx_close(from) == QORPCX_OK);
  CHECK(qorpcx_open(in_dir("copy.dcx"), &to) == QORPCX_OK);
  /* Three copied pages and one written. */
  CHECK(qorpcx_page_count(to) == 4);
  CHECK(qorpcx_read_page(to, 4, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
  CHECK(memcmp(rgb, pages[1].rgb, sizeof rgb) == 0);
  CHECK(qorpcx_read_page(to, 1, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
  CHECK(memcmp(rgb, pages[3].rgb, sizeof rgb) == 0);
  CHECK(qorpcx_close(to) == QORPCX_OK);
}

/* Pages of a document as one TIFF and one PDF, in the order asked: the
 * TIFF's pages read back through Pillow show the pixels the pages do, the
 * PDF passes qpdf's check; a page that is not there or an output that
 * cannot be written fails and leaves no file. */
static void test_export(const TestPage* pages) {
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_open(in_dir("pages.dcx"), &doc) == QORPCX_OK);
  const int order[2] = {5, 1};
  CHECK(qorpcx_export_tiff(doc, in_dir("two.tif"), order, 2) == QORPCX_OK);
  CHECK(qorpcx_export_pdf(doc, in_dir("two.pdf"), order, 2) == QORPCX_OK);
  CHECK(qorpcx_export_pdf(doc, in_dir("all.pdf"), NULL, 0) == QORPCX_OK);

  const int missing[2] = {1, 6};
  CHECK(qorpcx_export_tiff(doc, in_dir("none.tif"), missing, 2) == QORPCX_E_PAGE);
  CHECK(qorpcx_export_pdf(doc, in_dir("none.pdf"), order, -1) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_export_tiff(doc, in_dir("no/such/dir.tif"), NULL, 0) == QORPCX_E_IO);
  CHECK(strstr(qorpcx_last_error(), "dir.tif") != NULL);
  CHECK(qorpcx_export_tiff(NULL, in_dir("none.tif"), NULL, 0) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  CHECK(access(in_dir("none.tif"), F_OK) != 0 && access(in_dir("none.pdf"), F_OK) != 0);

  FILE* f = fopen(in_dir("expected.rgb"), "wb");
  CHECK(f != NULL);
  if (f == NULL) return;
  for (int i = 0; i < 2; ++i) fwrite(pages[order[i] - 1].rgb, 1, sizeof pages[0].rgb, f);
  fclose(f);
  char command[512];
  snprintf(command, sizeof command,
           "/usr/bin/python3 -c \"import sys; from PIL import Image, ImageSequence; "
           "im = Image.open(sys.argv[1]); got = b''.join(p.convert('RGB').tobytes() "
           "for p in ImageSequence.Iterator(im)); "
           "sys.exit(im.n_frames != 2 or got != open(sys.argv[2], 'rb').read())\" '%s' '%s'",
           in_dir("two.tif"), in_dir("expected.rgb"));
  CHECK(system(command) == 0);
  snprintf(command, sizeof command, "qpdf --check '%s' >/dev/null && qpdf --show-npages '%s' | grep -qx 2",
           in_dir("two.pdf"), in_dir("two.pdf"));
  CHECK(system(command) == 0);
  snprintf(command, sizeof command, "qpdf --show-npages '%s' | grep -qx 5", in_dir("all.pdf"));
  CHECK(system(command) == 0);

  /* PDF/A of each part with the metadata given, the conditions check's
   * findings none; a part or a text that cannot be is refused. */
  CHECK(qorpcx_open(in_dir("pages.dcx"), &doc) == QORPCX_OK);
  const qorpcx_pdf_metadata meta = {"Fax \xC3\xA9 <1>", "A & B", NULL};
  const char* parts[3] = {"1b", "2b", "3b"};
  for (int i = 0; i < 3; ++i) {
    CHECK(qorpcx_export_pdfa(doc, in_dir("a.pdf"), order, 2, parts[i], &meta) == QORPCX_OK);
    snprintf(command, sizeof command,
             "/usr/bin/python3 '%s' '%s' %s --title '%s' --author '%s' --source pages.dcx && qpdf --check '%s' "
             ">/dev/null",
             PDFA_CHECK, in_dir("a.pdf"), parts[i], meta.title, meta.author, in_dir("a.pdf"));
    CHECK(system(command) == 0);
  }
  CHECK(qorpcx_export_pdfa(doc, in_dir("plain.pdf"), NULL, 0, NULL, NULL) == QORPCX_OK);
  const qorpcx_pdf_metadata bad = {NULL, "\xFF", NULL};
  CHECK(qorpcx_export_pdfa(doc, in_dir("none.pdf"), NULL, 0, "4b", NULL) == QORPCX_E_ARGUMENT);
  CHECK(strstr(qorpcx_last_error(), "4b") != NULL);
  CHECK(qorpcx_export_pdfa(doc, in_dir("none.pdf"), NULL, 0, "2b", &bad) == QORPCX_E_ARGUMENT);
  CHECK(strstr(qorpcx_last_error(), "UTF-8") != NULL);
  CHECK(qorpcx_export_pdfa(NULL, in_dir("none.pdf"), NULL, 0, "2b", NULL) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  CHECK(access(in_dir("none.pdf"), F_OK) != 0);
}

/* A document being created never replaces the file at its target until it
 * is complete; a failed or discarded one leaves that file as it was. */
static void test_target_kept(const TestPage* pages) {
  static unsigned char before[1 << 16], after[1 << 16];
  /* Kept across the test, which works because in_dir is not called again here. */
  const char* target = in_dir("kept.dcx");
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_create(target, QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  CHECK(write_page(doc, &pages[2]) == QORPCX_OK);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  const long size = file_bytes(target, before, sizeof before);

  CHECK(qorpcx_create(target, QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  CHECK(write_page(doc, &pages[0]) == QORPCX_OK);
  /* A page has been written to the new document, yet the target still holds the old bytes. The
     sizes are compared first, so memcmp runs only on equal lengths. */
  CHECK(file_bytes(target, after, sizeof after) == size && memcmp(before, after, (size_t)size) == 0);
  /* Ends the document in place of close, without completing it. */
  qorpcx_discard(doc);
  CHECK(file_bytes(target, after, sizeof after) == size && memcmp(before, after, (size_t)size) == 0);

  /* Nothing of the discarded document is left beside the target. */
  char command[256];
  /* The -A option lists hidden names too. Exactly one name containing "kept" may remain, which is
     the target itself. */
  snprintf(command, sizeof command, "test $(ls -A '%s' | grep -c kept) -eq 1", dir);
  CHECK(system(command) == 0);
}

/* The last error in the library's own words: the file named, the system's
 * reason where there is one, and none of the driver's numeric codes. */
static int last_error_is(const char* expected) {
  if (strcmp(qorpcx_last_error(), expected) == 0) return 1;
  fprintf(stderr, "last error \"%s\", expected \"%s\"\n", qorpcx_last_error(), expected);
  return 0;
}

static int no_driver_code(void) { return strstr(qorpcx_last_error(), "(-") == NULL; }

static void test_failures(const TestPage* pages) {
  qorpcx_doc* doc = (qorpcx_doc*)&doc;
  unsigned char buffer[W * H * 3];
  char expected[256];
  CHECK(qorpcx_open(in_dir("missing.pcx"), &doc) == QORPCX_E_OPEN && doc == NULL);
  snprintf(expected, sizeof expected, "%s: cannot open: No such file or directory", in_dir("missing.pcx"));
  CHECK(last_error_is(expected));
  CHECK(qorpcx_open(dir, &doc) == QORPCX_E_OPEN);
  snprintf(expected, sizeof expected, "%s: cannot open: Is a directory", dir);
  CHECK(last_error_is(expected));
  FILE* text = fopen(in_dir("note.txt"), "wb");
  CHECK(text != NULL && fputs("not a PCX document at all, not at all", text) >= 0 && fclose(text) == 0);
  CHECK(qorpcx_open(in_dir("note.txt"), &doc) == QORPCX_E_OPEN);
  CHECK(strncmp(qorpcx_last_error(), in_dir("note.txt"), strlen(in_dir("note.txt"))) == 0 && no_driver_code());
  CHECK(qorpcx_open("http://localhost/x.pcx", &doc) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_open(NULL, &doc) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_open_memory("not a PCX document at all, not at all", 37, &doc) == QORPCX_E_OPEN);
  CHECK(qorpcx_open_memory(buffer, 0, &doc) == QORPCX_E_OPEN);
  CHECK(qorpcx_create(in_dir("x.tif"), 7, &doc) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_create(in_dir("no/such/dir.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_E_OPEN);
  snprintf(expected, sizeof expected, "%s: cannot be created: No such file or directory", in_dir("no/such/dir.dcx"));
  CHECK(last_error_is(expected));

  const long size = file_bytes(in_dir("pages.dcx"), file_data, sizeof file_data);
  Chunks chunks = {file_data, size, 0, 100};
  CHECK(qorpcx_open_io(read_chunks, &chunks, &doc) == QORPCX_E_IO && doc == NULL);

  CHECK(qorpcx_open(in_dir("pages.dcx"), &doc) == QORPCX_OK);
  const struct {
    int page, rows;
    size_t stride;
    int expected;
  } reads[] = {
      {0, QORPCX_ROWS_RGB, W * 3, QORPCX_E_PAGE},       {6, QORPCX_ROWS_RGB, W * 3, QORPCX_E_PAGE},
      {5, QORPCX_ROWS_INDEX, W, QORPCX_E_UNSUPPORTED},  {1, QORPCX_ROWS_RGB, W * 3 - 1, QORPCX_E_BUFFER},
      {1, 0, W * 3, QORPCX_E_ARGUMENT},                 {1, QORPCX_ROWS_NATIVE, 1, QORPCX_E_BUFFER},
  };
  for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
    const int r = qorpcx_read_page(doc, reads[i].page, reads[i].rows, buffer, reads[i].stride);
    if (r != reads[i].expected) fprintf(stderr, "read case %d: %d\n", (int)i, r);
    CHECK(r == reads[i].expected);
    CHECK(qorpcx_last_error()[0] != '\0' && no_driver_code());
  }
  CHECK(write_page(doc, &pages[0]) == QORPCX_E_MODE);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
  CHECK(qorpcx_last_error()[0] == '\0');

  CHECK(qorpcx_create(in_dir("bad.dcx"), QORPCX_FORMAT_DCX, &doc) == QORPCX_OK);
  qorpcx_page_layout layout = {QORPCX_STORE_PALETTE8, W, H, 0, 0, 3, kPalette};
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, W) == QORPCX_E_ARGUMENT); /* index 4 of 3 */
  layout.palette_entries = 0;
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, W) == QORPCX_E_ARGUMENT);
  layout.palette_entries = 5;
  layout.width = 40000;
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, 40000) == QORPCX_E_TOO_LARGE);
  layout.width = W;
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, W - 1) == QORPCX_E_BUFFER);
  /* Rows whose stride would carry them past the end of memory. */
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, (size_t)-1 / 2) == QORPCX_E_TOO_LARGE);
  layout.store = 99;
  CHECK(qorpcx_write_page(doc, &layout, pages[3].given, W) == QORPCX_E_ARGUMENT);
  /* Refused pages leave nothing, and a document of no pages is not put in
   * place: it would not open. */
  CHECK(qorpcx_page_count(doc) == 0);
  CHECK(qorpcx_close(doc) == QORPCX_E_MODE);
  CHECK(access(in_dir("bad.dcx"), F_OK) != 0);
  CHECK(qorpcx_create(in_dir("bad.pcx"), QORPCX_FORMAT_PCX, &doc) == QORPCX_OK);
  CHECK(qorpcx_close(doc) == QORPCX_E_MODE);
  CHECK(access(in_dir("bad.pcx"), F_OK) != 0);

  CHECK(qorpcx_create(in_dir("one.pcx"), QORPCX_FORMAT_PCX, &doc) == QORPCX_OK);
  CHECK(write_page(doc, &pages[0]) == QORPCX_OK);
  CHECK(write_page(doc, &pages[1]) == QORPCX_E_MODE);
  CHECK(qorpcx_close(doc) == QORPCX_OK);

  CHECK(qorpcx_page_count(NULL) == QORPCX_E_ARGUMENT);
  CHECK(qorpcx_close(NULL) == QORPCX_OK);
  CHECK(strcmp(qorpcx_strerror(QORPCX_E_DATA), "the page's data is damaged or ends early") == 0);
  CHECK(strcmp(qorpcx_strerror(12345), "unknown error") == 0);
}

/* A document cut short inside its last page: the pages before it read, and
 * that one fails as damaged, naming it. */
static void test_truncated(const TestPage* pages) {
  const long size = file_bytes(in_dir("pages.dcx"), file_data, sizeof file_data);
  qorpcx_doc* doc = NULL;
  CHECK(qorpcx_open_memory(file_data, (size_t)size - 30, &doc) == QORPCX_OK);
  unsigned char rgb[W * H * 3];
  CHECK(qorpcx_read_page(doc, 4, QORPCX_ROWS_RGB, rgb, W * 3) == QORPCX_OK);
  CHECK(memcmp(rgb, pages[3].rgb, sizeof rgb) == 0);
  const int r = qorpcx_read_page(doc, 5, QORPCX_ROWS_RGB, rgb, W * 3);
  CHECK(r == QORPCX_E_DATA);
  CHECK(strstr(qorpcx_last_error(), "page 5") != NULL && no_driver_code());
  /* Loaded whole, the rows before the cut are given back as none. */
  unsigned char* loaded = (unsigned char*)rgb;
  qorpcx_page_info info;
  CHECK(qorpcx_load_page(doc, 5, QORPCX_ROWS_RGB, &info, &loaded) == QORPCX_E_DATA && loaded == NULL);
  CHECK(qorpcx_load_page(doc, 4, QORPCX_ROWS_INDEX, &info, &loaded) == QORPCX_OK);
  CHECK(info.kind == QORPCX_KIND_INDEXED && memcmp(loaded, pages[3].given, W * H) == 0);
  qorpcx_free(loaded);
  CHECK(qorpcx_close(doc) == QORPCX_OK);
}

/* A header that claims far more pixels than its few bytes of data can
 * decode to (32766 x 32766 in three planes, 3 GB of RGB rows): loading it
 * fails as damaged data, without taking memory for the rows it claims. The
 * load runs in a child limited to 1 GB of address space, where a buffer of
 * the claimed size cannot be had; sanitizers reserve address space of
 * their own, so there the limit is left out. */
static void test_claims_beyond_its_data(void) {
  int limit = 1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  limit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  limit = 0;
#endif
#endif
  static const int kRows[] = {QORPCX_ROWS_RGB, QORPCX_ROWS_NATIVE, QORPCX_ROWS_GRAY};
  unsigned char pcx[128 + 64];
  memset(pcx, 0, sizeof pcx);
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  pcx[8] = 0xFD, pcx[9] = 0x7F, pcx[10] = 0xFD, pcx[11] = 0x7F; /* the window ends at 32765 */
  pcx[65] = 3, pcx[66] = 0xFE, pcx[67] = 0x7F;                  /* three planes of 32766 bytes */
  for (size_t i = 128; i + 1 < sizeof pcx; i += 2) pcx[i] = 0xFF, pcx[i + 1] = 0x55;
  for (size_t k = 0; k < sizeof kRows / sizeof kRows[0]; ++k) {
    const int rows = kRows[k];
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      if (limit) {
        struct rlimit as = {1u << 30, 1u << 30};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
      }
      qorpcx_doc* doc = NULL;
      if (qorpcx_open_memory(pcx, sizeof pcx, &doc) != QORPCX_OK) _exit(4);
      qorpcx_page_info info;
      unsigned char* loaded = (unsigned char*)pcx;
      const int r = qorpcx_load_page(doc, 1, rows, &info, &loaded);
      if (r != QORPCX_E_DATA || loaded != NULL) {
        fprintf(stderr, "rows %d: %d (%s)\n", rows, r, qorpcx_last_error());
        _exit(5);
      }
      qorpcx_close(doc);
      _exit(0);
    }
    int status = 0;
    CHECK(child > 0 && waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

/* Documents on several threads at once, each its own: from the file and
 * from memory, whose memory files must not meet. */
typedef struct {
  const TestPage* pages;
  const char* path;
  long size; /* of the document in file_data */
  int from_memory;
  /* Written by the job's own thread and read by the starting thread after joining, so it needs no
     lock. */
  int failures;
} ThreadJob;

/* Opens, reads and closes its own document four times, so that the threads overlap. Faults go to
   the job, since CHECK would change the shared counter. The request for page 9 passes no buffer,
   so the page number must be refused before the buffer matters. */
static void* read_on_thread(void* arg) {
  ThreadJob* job = (ThreadJob*)arg;
  for (int round = 0; round < 4; ++round) {
    qorpcx_doc* doc = NULL;
    int r = job->from_memory ? qorpcx_open_memory(file_data, (size_t)job->size, &doc) : qorpcx_open(job->path, &doc);
    if (r != QORPCX_OK) {
      ++job->failures;
      /* There is no document to read or close after a failed open. */
      continue;
    }
    for (int p = 0; p < 5; ++p) {
      unsigned char rgb[W * H * 3];
      if (qorpcx_read_page(doc, p + 1, QORPCX_ROWS_RGB, rgb, W * 3) != QORPCX_OK ||
          memcmp(rgb, job->pages[p].rgb, sizeof rgb) != 0) {
        ++job->failures;
      }
    }
    /* Each thread's last error is its own. */
    if (qorpcx_read_page(doc, 9, QORPCX_ROWS_RGB, NULL, 0) != QORPCX_E_PAGE ||
        strstr(qorpcx_last_error(), "page 9") == NULL) {
      ++job->failures;
    }
    if (qorpcx_close(doc) != QORPCX_OK) ++job->failures;
  }
  return NULL;
}

static void test_threads(const TestPage* pages) {
  /* The threads use this pointer into the buffers of in_dir, so in_dir must not be called twice
     more before they are joined. */
  const char* path = in_dir("pages.dcx");
  const long size = file_bytes(path, file_data, sizeof file_data);
  CHECK(size > 0);
  pthread_t threads[4];
  ThreadJob jobs[4];
  for (int i = 0; i < 4; ++i) {
    jobs[i].pages = pages;
    jobs[i].path = path;
    jobs[i].size = size;
    /* Jobs 0 and 2 open the file, 1 and 3 the bytes in memory, so both ways run side by side. */
    jobs[i].from_memory = i % 2;
    jobs[i].failures = 0;
    CHECK(pthread_create(&threads[i], NULL, read_on_thread, &jobs[i]) == 0);
  }
  /* The jobs live on this stack frame, so the threads must be joined before it returns, and before
     their counts are read. */
  for (int i = 0; i < 4; ++i) {
    CHECK(pthread_join(threads[i], NULL) == 0);
    CHECK(jobs[i].failures == 0);
  }
}

int main(void) {
  /* A scratch directory in the one the test runs in. */
  snprintf(dir, sizeof dir, "image-test-XXXXXX");
  if (mkdtemp(dir) == NULL) return 2;
  static TestPage pages[5];
  make_pages(pages);
  test_round_trip(pages);
  test_row_by_row(pages);
  test_row_by_row_writing(pages);
  test_packed_binary();
  test_row_bytes();
  test_copy(pages);
  test_export(pages);
  test_target_kept(pages);
  test_failures(pages);
  test_truncated(pages);
  test_claims_beyond_its_data();
  test_threads(pages);
  char command[128];
  snprintf(command, sizeof command, "rm -rf '%s'", dir);
  if (system(command) != 0) ++failures;
  if (failures == 0) printf("all passed\n");
  return failures == 0 ? 0 : 1;
}
