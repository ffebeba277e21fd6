// The whole host path against the peers, on the same files: pages decoded
// to pixels through the driver and the codec, and pixels coded and written
// through them; the driver's raw read path against dd; qorpcx info of a
// 1000-page DCX; and the peak memory of qorpcx export at two heights.
//
//   qor_driver_bench [--quick]
//
// --quick uses smaller images, for a trial run; the targets hold for the
// full sizes. Figures are best-of-N wall times on this machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/pnm.h"

namespace fs = std::filesystem;

namespace {

typedef std::vector<uint8_t> Bytes;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best of `reps` runs of `f`, in seconds.
double Best(int reps, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    const double t0 = Now();
    f();
    best = std::min(best, Now() - t0);
  }
  return best;
}

// Enough for paths without a single quote of their own; nothing is escaped.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Best of `reps` runs of a shell command, in seconds; negative when it fails.
double TimeCommand(int reps, const std::string& command) {
  bool good = true;
  // After the first failure the command is not run again. The remaining rounds then take almost no
  // time, so the minimum is meaningless and is replaced by -1.
  double t = Best(reps, [&] { good = good && Shell(command); });
  return good ? t : -1;
}

// The fixed seed in Generate makes the images the same on every run. Next drops the low eight bits
// of the state, which repeat soonest, and returns 24 bits.
struct Lcg {
  uint32_t s;
  uint32_t Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
};

// A photo-like image: smooth colour with noise, so that runs are short.
void PhotoRow(uint32_t width, uint32_t y, Lcg* rng, uint8_t* rgb) {
  for (uint32_t x = 0; x < width; ++x) {
    // One draw serves all three channels, with three separate bits of noise (0 to 7) each. The
    // sums wrap at 256 in the casts, so the slow ramps start over and are not clamped.
    const uint32_t n = rng->Next();
    rgb[3 * x] = static_cast<uint8_t>(((x >> 4) + (y >> 5)) + (n & 7));
    rgb[3 * x + 1] = static_cast<uint8_t>(((y >> 4) * 3) + ((n >> 3) & 7));
    rgb[3 * x + 2] = static_cast<uint8_t>((((x + y) >> 5) ^ 0x55) + ((n >> 6) & 7));
  }
}

// The photo through a 3-3-2 palette.
uint8_t PaletteIndex(const uint8_t* rgb) { return static_cast<uint8_t>((rgb[0] & 0xE0) | ((rgb[1] >> 3) & 0x1C) | (rgb[2] >> 6)); }

// The colours behind PaletteIndex, with red in the top three bits, green in the next three and
// blue in the last two. The added 10 and 20 (hex) put each level in the middle of its range: a
// pixel 9A 75 C3 gets index 8F, which shows as 90 70 E0.
std::vector<uint8_t> Palette332() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<uint8_t>((i & 0xE0) | 0x10);
    p[3 * i + 1] = static_cast<uint8_t>(((i << 3) & 0xE0) | 0x10);
    p[3 * i + 2] = static_cast<uint8_t>(((i << 6) & 0xC0) | 0x20);
  }
  return p;
}

// A fax-like page: white, with lines of text-like black runs inside the
// margins.
void FaxRow(uint32_t width, uint32_t y, Lcg* rng, uint8_t* gray) {
  std::memset(gray, 255, width);
  const uint32_t margin = width / 20;
  // The top margin is also taken from the width. Below it, 40 lines with marks alternate with 20
  // white ones, and the white ones draw nothing from the generator.
  if (y < margin || y % 60 >= 40) return;
  uint32_t x = margin;
  while (x < width - margin) {
    // Gaps are 2 to 25 pixels and runs 1 to 10. A gap may carry x past the right margin, so the
    // run loop tests it again before each pixel.
    x += 2 + rng->Next() % 24;
    const uint32_t run = 1 + rng->Next() % 10;
    for (uint32_t i = 0; i < run && x < width - margin; ++i) gray[x++] = 0;
  }
}

enum class Kind { Photo, Palette, Fax };

struct TestImage {
  const char* name;
  Kind kind;
  uint32_t width, height;
  Bytes pixels;  // RGB, palette indices, or 0/255 gray
  // Fax pixels take a whole byte here, although the page is written with one bit each.
  size_t rowBytes() const { return kind == Kind::Photo ? size_t(width) * 3 : width; }
};

void Generate(TestImage* im) {
  im->pixels.resize(im->rowBytes() * im->height);
  // Photo and palette start from the same seed and draw alike, so at equal size the palette image
  // is the same photo, quantised. The state runs on from row to row, so rows must be made in
  // order.
  Lcg rng{12345};
  std::vector<uint8_t> rgb(size_t(im->width) * 3);
  for (uint32_t y = 0; y < im->height; ++y) {
    uint8_t* row = im->pixels.data() + im->rowBytes() * y;
    if (im->kind == Kind::Fax) {
      FaxRow(im->width, y, &rng, row);
    } else if (im->kind == Kind::Photo) {
      PhotoRow(im->width, y, &rng, row);
    } else {
      PhotoRow(im->width, y, &rng, rgb.data());
      for (uint32_t x = 0; x < im->width; ++x) row[x] = PaletteIndex(&rgb[3 * x]);
    }
  }
}

// The height is a parameter of its own so that a page can be written from only the top rows of an
// image, as the memory test does.
PageLayout LayoutOf(const TestImage& im, uint32_t height) {
  PageLayout layout;
  layout.kind = im.kind == Kind::Photo ? PageKind::Rgb24 : im.kind == Kind::Palette ? PageKind::Palette8 : PageKind::Binary;
  layout.width = im.width;
  layout.height = height;
  if (im.kind == Kind::Palette) layout.palette = Palette332();
  return layout;
}

DocName Name(const fs::path& p) {
  DocName n;
  ParseDocName(p.string(), &n);
  return n;
}

// Ends the whole run with status 1. A missed target, by contrast, is only counted and the run goes
// on.
void Check(const Status& s, const char* what) {
  if (s.ok()) return;
  std::fprintf(stderr, "driver_bench: %s: %s\n", what, s.text().c_str());
  std::exit(1);
}

// Writes the first `height` rows of `im` as a one-page PCX.
void WritePcx(const DriverModule& driver, const TestImage& im, uint32_t height, const fs::path& file) {
  HostDoc doc(driver.table());
  Check(doc.Create(Name(file), FORMAT_PCX), "create");
  PageWriter writer(doc);
  Check(writer.Open(1, PAGE_OPEN_NEW, LayoutOf(im, height)), "page open");
  Check(writer.WriteRows(im.pixels.data(), im.rowBytes(), height), "rows");
  Check(writer.Finish(), "finish");
  doc.Close();
}

// Decodes page 1 of `file` to rows of gray or RGB; returns a checksum.
uint64_t Decode(const DriverModule& driver, const fs::path& file) {
  HostDoc doc(driver.table());
  Check(doc.OpenRead(Name(file)), "open");
  PageReader reader(doc);
  Check(reader.Open(1), "page open");
  Check(reader.Begin(), "begin");
  // In batches of a few MiB, as qorpcx export takes them.
  const size_t rowBytes = reader.rowBytes();
  const uint32_t height = static_cast<uint32_t>(reader.info().height);
  // About 4 MiB of rows: at 18,000 bytes a row that is 233 rows, and 6000 rows take 25 full
  // batches and one of 175. The lower limit of 1 keeps the loop advancing when a single row
  // exceeds 4 MiB, and the height caps the buffer for small pages.
  const uint32_t batch = std::min(height, static_cast<uint32_t>(std::max<size_t>(1, (4u << 20) / rowBytes)));
  std::vector<uint8_t> rows(rowBytes * batch);
  uint64_t sum = 0;
  for (uint32_t y = 0; y < height; y += batch) {
    const uint32_t n = std::min(batch, height - y);
    Check(reader.ReadRows(rows.data(), rowBytes, n), "rows");
    // One byte of the buffer per batch makes the result depend on the decoded rows at almost no
    // cost. It is not a check of the pixels.
    sum += rows[y % rows.size()];
  }
  return sum;
}

// Opens the page as Decode does but never calls Begin or asks for rows; what comes back is the
// byte count from the raw read.
int64_t ReadRaw(const DriverModule& driver, const fs::path& file) {
  HostDoc doc(driver.table());
  Check(doc.OpenRead(Name(file)), "open");
  PageReader reader(doc);
  Check(reader.Open(1), "page open");
  int64_t bytes = 0;
  Check(reader.ReadRaw(&bytes), "raw read");
  return bytes;
}

// The source for the peers' encoders: PPM, or PBM for the fax.
void WriteSource(const TestImage& im, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  if (im.kind == Kind::Fax) {
    out << "P4\n" << im.width << " " << im.height << "\n";
    // PBM rows are padded to whole bytes, hence the rounding up.
    std::vector<char> row((im.width + 7) / 8);
    for (uint32_t y = 0; y < im.height; ++y) {
      // The loop below only sets bits, so those of the previous row have to be cleared first.
      std::fill(row.begin(), row.end(), 0);
      const uint8_t* g = im.pixels.data() + im.rowBytes() * y;
      for (uint32_t x = 0; x < im.width; ++x) {
        // The leftmost pixel is the top bit and a set bit is black: a black pixel 10 sets 20 (hex)
        // in byte 1.
        if (g[x] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return;
  }
  out << PnmHeader(im.width, im.height, 3);
  // PPM has no palette, so indices are written as their colours; ppmtopcx is later asked for 8
  // bits to get back to a palette page.
  const std::vector<uint8_t> palette = Palette332();
  std::vector<char> row(size_t(im.width) * 3);
  for (uint32_t y = 0; y < im.height; ++y) {
    const uint8_t* p = im.pixels.data() + im.rowBytes() * y;
    if (im.kind == Kind::Photo) {
      out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(row.size()));
      continue;
    }
    for (uint32_t x = 0; x < im.width; ++x) std::memcpy(&row[3 * x], &palette[3 * p[x]], 3);
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// Pillow in-process: Image.open().load() (and convert("RGB") for a palette
// page), and save() of the loaded image, best of `reps`. Prints
// "decode NAME SECONDS" and "encode NAME SECONDS" lines.
const char kPillowTimer[] = R"PY(
import sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
reps = int(sys.argv[1])
out = sys.argv[2]
for arg in sys.argv[3:]:
    name, path, expand = arg.split(",")
    best = 1e30
    for _ in range(reps):
        t = time.perf_counter()
        im = Image.open(path)
        im.load()
        if expand == "1":
            im = im.convert("RGB")
        best = min(best, time.perf_counter() - t)
    print("decode", name, best)
    im = Image.open(path)
    im.load()
    best = 1e30
    for _ in range(reps):
        t = time.perf_counter()
        im.save(out, "PCX")
        best = min(best, time.perf_counter() - t)
    print("encode", name, best)
)PY";

// Each job is a single argument of the form name,path,expand. The result is keyed by the action
// and the name, as in "decode photo24". If the script fails, entries are simply absent.
std::map<std::string, double> PillowTimes(const fs::path& dir, int reps, const std::vector<std::string>& jobs) {
  const fs::path script = dir / "pillow_timer.py";
  // The unnamed stream is closed at the end of the statement, before the shell starts Python.
  std::ofstream(script) << kPillowTimer;
  std::string command = "/usr/bin/python3 " + Quoted(script) + " " + std::to_string(reps) + " " +
                        Quoted(dir / "pillow-out.pcx");
  for (const std::string& j : jobs) command += " " + j;
  command += " > " + Quoted(dir / "pillow.txt");
  std::map<std::string, double> times;
  if (!Shell(command)) std::fprintf(stderr, "driver_bench: the Pillow timing failed\n");
  std::ifstream in(dir / "pillow.txt");
  std::string what, name;
  double secs = 0;
  while (in >> what >> name >> secs) times[what + " " + name] = secs;
  return times;
}

// Maximum resident set size of a command, in KiB, through /usr/bin/time.
long PeakKiB(const std::string& command, const fs::path& dir) {
  const fs::path report = dir / "time.txt";
  // The command is quoted once more so that its redirection belongs to the inner sh. The quotes
  // already around its paths close and reopen the outer ones, and the pieces join again into one
  // argument as long as the paths hold no white space or shell characters.
  if (!Shell("/usr/bin/time -f %M -o " + Quoted(report) + " sh -c " + Quoted(command))) return -1;
  std::ifstream in(report);
  long kib = -1;
  in >> kib;
  return kib;
}

// Counts missed targets from Ratio and from the checks in main; the last line printed is made from
// it.
int failures = 0;

void Ratio(const char* what, double ours, double theirs, double target) {
  // Covers both signs of failure: -1 from TimeCommand, and 0 from looking up a Pillow time that is
  // not in the map.
  if (theirs <= 0 || ours <= 0) {
    ++failures;
    std::printf("  %-44s %9.1f ms   (the peer failed)  MISSED\n", what, ours * 1e3);
    return;
  }
  // Above 1 means ours is faster. With a target of 0.8, 100 ms against a peer's 80 ms just meets
  // it.
  const double ratio = theirs / ours;
  const bool met = ratio >= target;
  if (!met) ++failures;
  std::printf("  %-44s %9.1f ms %9.1f ms %7.2fx  (target %.2fx) %s\n", what, ours * 1e3, theirs * 1e3, ratio, target,
              met ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const uint32_t side = quick ? 1500 : 6000;
  const uint32_t fax = quick ? 4000 : 16000;
  const int reps = quick ? 2 : 3;

  DriverModule driver;
  // The driver comes first because each document below is built on its table.
  if (!driver.ok()) {
    std::fprintf(stderr, "driver_bench: %s\n", driver.error().c_str());
    return 1;
  }
  const fs::path dir = fs::temp_directory_path() / ("qor_driver_bench_" + std::to_string(std::rand()));
  fs::create_directories(dir);
  const std::string qorpcx = QORPCX_EXE;

  TestImage images[] = {
      {"photo24", Kind::Photo, side, side, {}},
      {"palette8", Kind::Palette, side, side, {}},
      {"fax1", Kind::Fax, fax, fax, {}},
  };
  std::printf("images: %u x %u 24-bit photo, the same as 8-bit palette, %u x %u 1-bit fax\n", side, side, fax, fax);

  std::vector<std::string> pillowJobs;
  std::map<std::string, double> encodeOurs, decodeOurs, exportOurs, pcxtoppm, ppmtopcx;
  // The order matters: the pixels are generated, then written as the peers' source, and the PCX
  // coded from them is what all the decoders below read.
  for (TestImage& im : images) {
    Generate(&im);
    const fs::path pcx = dir / (std::string(im.name) + ".pcx");
    const fs::path source = dir / (std::string(im.name) + (im.kind == Kind::Fax ? ".pbm" : ".ppm"));
    WriteSource(im, source);
    encodeOurs[im.name] = Best(reps, [&] { WritePcx(driver, im, im.height, pcx); });
    std::printf("  %-9s %10ju bytes coded\n", im.name, static_cast<uintmax_t>(fs::file_size(pcx)));
    // Adding the checksum to a volatile keeps the compiler from dropping a decode whose result is
    // otherwise unused.
    volatile uint64_t sink = 0;
    decodeOurs[im.name] = Best(reps, [&] { sink = sink + Decode(driver, pcx); });
    // This time includes starting the program, as the pcxtoppm time does; the decode time above is
    // taken in process.
    exportOurs[im.name] = TimeCommand(reps, qorpcx + " export " + Quoted(pcx) + " -o - > /dev/null");
    pcxtoppm[im.name] = TimeCommand(reps, "pcxtoppm " + Quoted(pcx) + " > /dev/null 2>&1");
    const char* option = im.kind == Kind::Photo ? "-24bit" : im.kind == Kind::Palette ? "-8bit" : "";
    // Run only once, so this is a single time and not the best of several.
    ppmtopcx[im.name] = TimeCommand(1, std::string("ppmtopcx ") + option + " " + Quoted(source) + " > /dev/null 2>&1");
    // The last field asks Pillow to convert the palette page to RGB within the timed part, so that
    // it too ends with colours and not indices.
    pillowJobs.push_back(std::string(im.name) + "," + Quoted(pcx) + "," + (im.kind == Kind::Palette ? "1" : "0"));
    // Swapping with an empty vector releases the memory, which clear() need not do; for the
    // full-size photo that is 108 MB. The fax keeps its pixels because the memory test at the end
    // writes its top quarter again.
    if (im.kind != Kind::Fax) std::vector<uint8_t>().swap(im.pixels);
  }
  std::printf("timing Pillow...\n");
  std::map<std::string, double> pillow = PillowTimes(dir, reps, pillowJobs);

  std::printf("\n  %-44s %12s %12s %8s\n", "", "ours", "theirs", "ratio");
  for (const TestImage& im : images) {
    const std::string n = im.name;
    Ratio((n + ": decode vs Pillow").c_str(), decodeOurs[n], pillow["decode " + n],
          im.kind == Kind::Photo ? 2.5 : im.kind == Kind::Palette ? 1.7 : 3.0);
    Ratio((n + ": qorpcx export -o - vs pcxtoppm").c_str(), exportOurs[n], pcxtoppm[n], 1.0);
    Ratio((n + ": decode vs pcxtoppm").c_str(), decodeOurs[n], pcxtoppm[n], 1.0);
    Ratio((n + ": encode vs Pillow save").c_str(), encodeOurs[n], pillow["encode " + n], 2.0);
    Ratio((n + ": encode vs ppmtopcx").c_str(), encodeOurs[n], ppmtopcx[n], 1.0);
  }

  // The raw read path: coded bytes in 64 KiB pieces against dd reading the
  // same file, both from the page cache.
  const fs::path big = dir / "photo24.pcx";
  const double mib = double(fs::file_size(big)) / (1 << 20);
  // An untimed read first, so that the file is in the page cache before either side is measured.
  ReadRaw(driver, big);
  const double raw = Best(5, [&] { ReadRaw(driver, big); });
  const double dd = TimeCommand(5, "dd if=" + Quoted(big) + " of=/dev/null bs=64k 2>/dev/null");
  std::printf("\n  raw read of %.0f MiB: driver %.1f ms (%.0f MiB/s), dd bs=64k %.1f ms (%.0f MiB/s)\n", mib,
              raw * 1e3, mib / raw, dd * 1e3, mib / dd);
  Ratio("raw read vs dd (driver at 80% or more)", raw, dd, 0.8);

  // qorpcx info of a 1000-page DCX.
  {
    const fs::path dcx = dir / "pages1000.dcx";
    HostDoc doc(driver.table());
    Check(doc.Create(Name(dcx), FORMAT_DCX), "create");
    // At this width FaxRow's margin is 86 lines, more than the strip's 40, so the pages come out
    // all white. The test is about the number of pages, not their content.
    TestImage strip{"strip", Kind::Fax, 1728, 40, {}};
    Generate(&strip);
    for (int32_t n = 1; n <= 1000; ++n) {
      PageWriter writer(doc);
      Check(writer.Open(n, PAGE_OPEN_NEW, LayoutOf(strip, strip.height)), "page open");
      for (uint32_t y = 0; y < strip.height; ++y) Check(writer.WriteRow(strip.pixels.data() + strip.rowBytes() * y), "row");
      Check(writer.Finish(), "finish");
    }
    // Closed before the timing, since info runs as a separate process and opens the file itself.
    doc.Close();
    const double info = TimeCommand(5, qorpcx + " info " + Quoted(dcx) + " > /dev/null");
    // Printed as a baseline only; it is not subtracted from the time held against the 0.1 s limit.
    const double start = TimeCommand(5, qorpcx + " info --help > /dev/null");
    std::printf("\n  qorpcx info of a 1000-page DCX: %.1f ms (the program alone starts in %.1f ms) %s\n", info * 1e3,
                start * 1e3, info >= 0 && info < 0.1 ? "ok" : "MISSED");
    if (!(info >= 0 && info < 0.1)) ++failures;
  }

  // Peak memory of qorpcx export at two heights of the same width.
  {
    // Depends on the fax being the third entry of images and still holding its pixels; fax1.pcx
    // was written from it in the loop above.
    const TestImage& f = images[2];
    const fs::path shorter = dir / "fax-quarter.pcx";
    WritePcx(driver, f, f.height / 4, shorter);
    const fs::path full = dir / "fax1.pcx";
    const long a = PeakKiB(qorpcx + " export " + Quoted(shorter) + " -o - > /dev/null", dir);
    const long b = PeakKiB(qorpcx + " export " + Quoted(full) + " -o - > /dev/null", dir);
    const long c = PeakKiB(qorpcx + " export " + Quoted(shorter) + " -o " + Quoted(dir / "a.png"), dir);
    const long d = PeakKiB(qorpcx + " export " + Quoted(full) + " -o " + Quoted(dir / "b.png"), dir);
    std::printf("\n  peak memory of qorpcx export, %u x %u and %u x %u 1-bit:\n", f.width, f.height / 4, f.width,
                f.height);
    std::printf("    to standard output: %ld KiB and %ld KiB\n", a, b);
    std::printf("    to PNG:             %ld KiB and %ld KiB\n", c, d);
    // Four times the rows may cost at most a tenth more plus 1 MiB: from 20,000 KiB for the short
    // page the limit is 23,024 KiB. A buffer that grew with the page would go past this.
    const bool flat = a > 0 && c > 0 && b <= a + a / 10 + 1024 && d <= c + c / 10 + 1024;
    std::printf("    %s\n", flat ? "does not grow with the height: ok" : "grows with the height: MISSED");
    if (!flat) ++failures;
  }

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  // Missed targets show in this text only; the exit status stays 0.
  std::printf("\n%s\n", failures == 0 ? "all targets met" : (std::to_string(failures) + " target(s) missed").c_str());
  return 0;
}
