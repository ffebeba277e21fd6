// One page of a PCX or DCX read to pixels in process by every way there
// is, side by side: the page reader used directly (rows into one buffer),
// qorpcx_read_page into a caller's buffer, and qorpcx_load_page. Each in
// the rows as stored (native) and as index or RGB rows, best of N.
//
//   qor_read_paths FILE [REPEAT]
//
// QORPCX_THREADS sets the workers as for every front end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/host_doc.h"
#include "host/core/page_reader.h"
#include "qorpcx/image.h"

namespace {

double Best(int reps, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Check(bool good, const char* what) {
  if (good) return;
  std::fprintf(stderr, "read_paths: %s failed: %s\n", what, qorpcx_last_error());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qor_read_paths FILE [REPEAT]\n");
    return 2;
  }
  const int reps = argc > 2 ? std::atoi(argv[2]) : 10;
  DriverModule driver;
  Check(driver.ok(), "loading the driver");
  qorpcx_doc* doc = nullptr;
  Check(qorpcx_open(argv[1], &doc) == QORPCX_OK, "open");
  qorpcx_page_info info;
  Check(qorpcx_page_info_get(doc, 1, &info) == QORPCX_OK, "page info");
  const bool rgb = info.kind == QORPCX_KIND_RGB;
  struct Way {
    const char* name;
    int rows;
    RowFormat format;
  };
  std::vector<Way> ways = {{"native", QORPCX_ROWS_NATIVE, RowFormat::Native}};
  if (rgb) {
    ways.push_back({"rgb", QORPCX_ROWS_RGB, RowFormat::Rgb});
  } else {
    ways.push_back({"index", QORPCX_ROWS_INDEX, RowFormat::Index});
    // The colours each value shows, as export and the default reads give them.
    const bool gray = info.kind == QORPCX_KIND_GRAY || info.kind == QORPCX_KIND_BILEVEL;
    ways.push_back(
        {gray ? "gray" : "rgb", gray ? QORPCX_ROWS_GRAY : QORPCX_ROWS_RGB, gray ? RowFormat::Gray : RowFormat::Rgb});
  }
  std::printf("%s: %d x %d, %d bits x %d\n", argv[1], info.width, info.height, info.bits, info.planes);
  std::printf("%-8s %12s %12s %12s %12s %10s\n", "rows", "reader", "reader new", "read_page", "load_page", "load/new");
  for (const Way& w : ways) {
    HostDoc host(driver.table());
    DocName name;
    ParseDocName(argv[1], &name);
    Check(host.OpenRead(name).ok(), "host open");
    size_t rowBytes = 0;
    Check(qorpcx_row_bytes(doc, 1, w.rows, &rowBytes) == QORPCX_OK, "row bytes");
    std::vector<unsigned char> buffer(rowBytes * size_t(info.height));
    const double reader = Best(reps, [&] {
      PageReader r(host);
      Check(r.Open(1).ok() && r.Begin(w.format).ok(), "reader begin");
      Check(r.ReadRows(buffer.data(), rowBytes, static_cast<uint32_t>(info.height)).ok(), "reader rows");
    });
    // The same into new memory each time, as a load must give.
    const double fresh = Best(reps, [&] {
      unsigned char* pixels = static_cast<unsigned char*>(std::malloc(buffer.size()));
      PageReader r(host);
      Check(pixels != nullptr && r.Open(1).ok() && r.Begin(w.format).ok(), "reader begin");
      Check(r.ReadRows(pixels, rowBytes, static_cast<uint32_t>(info.height)).ok(), "reader rows");
      std::free(pixels);
    });
    const double read =
        Best(reps, [&] { Check(qorpcx_read_page(doc, 1, w.rows, buffer.data(), rowBytes) == QORPCX_OK, "read_page"); });
    const double load = Best(reps, [&] {
      unsigned char* pixels = nullptr;
      qorpcx_page_info got;
      Check(qorpcx_load_page(doc, 1, w.rows, &got, &pixels) == QORPCX_OK, "load_page");
      qorpcx_free(pixels);
    });
    std::printf("%-8s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %9.2fx\n", w.name, reader * 1e3, fresh * 1e3, read * 1e3,
                load * 1e3, load / fresh);
  }
  qorpcx_close(doc);
  return 0;
}
