// A C++ program of a package's user, through find_package(QORPCX): page 3
// of a DCX read row by row into a caller's buffer and written as a binary
// PPM, while the same process also holds the driver it links.
//
//   consumer_cxx DCX PPM
#include <qorpcx/image.h>
#include <qorpcx/qorpcx.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, qorpcx_last_error());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DriverTable slots = {};
  int32_t version = 0;
  QorIFSetupEx(&version, slots, DRIVER_HOST_VERSION_ALL);
  if (version != DRIVER_TABLE_VERSION) return Fail("entry table");

  qorpcx_doc* doc = nullptr;
  if (qorpcx_open(argv[1], &doc) != QORPCX_OK) return Fail("open");
  qorpcx_page_info info;
  size_t stride = 0;
  if (qorpcx_page_count(doc) != 3 || qorpcx_page_info_get(doc, 3, &info) != QORPCX_OK ||
      qorpcx_row_bytes(doc, 3, QORPCX_ROWS_RGB, &stride) != QORPCX_OK) {
    qorpcx_close(doc);
    return Fail("page 3");
  }
  std::vector<unsigned char> rgb(stride * static_cast<size_t>(info.height));
  const int rc = qorpcx_read_page(doc, 3, QORPCX_ROWS_RGB, rgb.data(), stride);
  if (qorpcx_close(doc) != QORPCX_OK || rc != QORPCX_OK) return Fail("read");

  std::ofstream out(argv[2], std::ios::binary);
  out << "P6\n" << info.width << ' ' << info.height << "\n255\n";
  for (int y = 0; y < info.height; ++y) {
    out.write(reinterpret_cast<const char*>(rgb.data() + stride * static_cast<size_t>(y)), 3 * info.width);
  }
  out.close();
  if (!out) return Fail("write");
  std::printf("page 3: %d x %d\n", info.width, info.height);
  return 0;
}
