#include "host/core/tiff_write.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/core/fax_g4.h"
#include "host/core/hooks.h"
#include "host/core/page_reader.h"
#include "host/core/sample_plan.h"
#include "host/core/tiff_page.h"

namespace {

// The mode to open the TIFF of `pages` in, and those of them stored as fax
// (Group 4, coded ahead: fax_g4.h). A classic TIFF ends at 4 GiB: pages
// that could come near that even coded go into a BigTIFF, which every
// current reader takes.
Status SurveyPages(const HostDoc& doc, const std::vector<int32_t>& pages, const char** mode,
                   std::vector<int32_t>* fax) {
  uint64_t raw = 0;
  PageReader reader(doc);
  for (int32_t page : pages) {
    SamplePlan plan;
    Status s = reader.Open(page);
    if (s.ok()) s = PlanSamples(reader, &plan);
    if (!s.ok()) return s.Within("page " + std::to_string(page));
    const PageInfo& info = reader.info();
    raw += uint64_t(std::max(info.width, 0)) * uint64_t(std::max(info.height, 0)) *
           uint64_t(std::max(info.bitsPerSample * info.samplesPerPixel, 1)) / 8;
    if (plan.form == SampleForm::Fax) fax->push_back(page);
    reader.Close();
  }
  *mode = raw > (uint64_t(3) << 30) ? "w8" : "w";
  return Status::Ok();
}

// A TIFF written into the file of `temp`, through a descriptor of its own
// that libtiff closes; failures name `path`.
Status OpenTiff(const TempFile& temp, const std::string& path, const char* mode, TIFF** out) {
  const int fd = dup(temp.fd());
  if (fd < 0) return Status::Message("cannot be written").Because(std::strerror(errno));
  errno = 0;
  TIFF* tif = TIFFFdOpen(fd, path.c_str(), mode);
  if (tif == nullptr) {
    const int why = errno;
    close(fd);
    if (why == 0) return TiffFailure("cannot be written");
    ForgetTiffError();
    return WriteFailure(why);
  }
  *out = tif;
  return Status::Ok();
}

// Page `page`, the `i`th (from 0) of `total`, as the next directory of
// `tif`; a fax page's strip comes from `strips` when they are coded ahead.
// *aboutOutput tells a failure of the output from one of the page.
Status WritePage(TIFF* tif, PageReader& reader, G4Strips& strips, int32_t page, size_t i, size_t total,
                 bool* aboutOutput) {
  *aboutOutput = false;
  const std::string where = "page " + std::to_string(page);
  SamplePlan plan;
  Status s = reader.Open(page);
  if (s.ok()) s = PlanSamples(reader, &plan);
  if (!s.ok()) return s.Within(where);
  SetTiffPageTags(tif, plan);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(std::min<size_t>(total, 65535)));
  if (plan.form == SampleForm::Fax && strips.ahead()) {
    reader.Close();
    std::vector<uint8_t> strip;
    s = strips.Take(page, plan, &strip);
    if (!s.ok()) return s.Within(where);
    // The strip libtiff's coder made, stored as it would have stored it.
    *aboutOutput = true;
    errno = 0;
    if (TIFFWriteRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())) < 0) return TiffWriteFailed();
  } else {
    s = WriteTiffRows(tif, reader, plan, aboutOutput);
    reader.Close();
    if (!s.ok()) return *aboutOutput ? s : s.Within(where);
  }
  *aboutOutput = true;
  errno = 0;
  if (TIFFWriteDirectory(tif) != 1) return TiffWriteFailed();
  return Status::Ok();
}

}  // namespace

Status WriteTiff(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput,
                 const OutputCheck& check) {
  InstallTiffHandlers();
  *aboutOutput = false;
  const char* mode = nullptr;
  std::vector<int32_t> fax;
  Status s = SurveyPages(doc, pages, &mode, &fax);
  if (!s.ok()) return s;
  *aboutOutput = true;
  RemoveStaleTemps(path);
  TempFile temp(path);
  s = temp.Create();
  TIFF* tif = nullptr;
  if (s.ok()) s = OpenTiff(temp, path, mode, &tif);
  if (!s.ok()) return s;
  struct Closer {
    TIFF* tif;
    ~Closer() { TIFFClose(tif); }
  } closer{tif};
  Progress progress("exporting", pages.size());
  PageReader reader(doc);
  G4Strips strips(doc, std::move(fax));
  for (size_t i = 0; i < pages.size(); ++i) {
    progress.Step(i + 1);
    s = WritePage(tif, reader, strips, pages[i], i, pages.size(), aboutOutput);
    if (!s.ok()) return s;
  }
  // Every directory is written; TIFFClose cannot say whether what it
  // flushes failed, so the flush is asked first.
  errno = 0;
  if (TIFFFlush(tif) != 1) return TiffWriteFailed();
  if (check) {
    s = check(temp.path());
    if (!s.ok()) return s;
  }
  return temp.Commit();
}
