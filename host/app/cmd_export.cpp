// qorpcx export: pages decoded to PNG or Netpbm at their own depth,
// streamed row by row; pages to files are decoded on several threads, the
// driver read from this one.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/app/cli.h"
#include "host/core/formats_module.h"
#include "host/core/input_document.h"
#include "host/core/page_export.h"
#include "host/core/page_inputs.h"
#include "host/core/page_list.h"
#include "host/core/page_reader.h"
#include "host/core/parallel.h"
#include "host/core/pdfa.h"
#include "host/core/temp_path.h"
#include "host/core/verify.h"

const char kExportUsage[] =
    "usage: qorpcx export FILE -o OUT [--pages LIST] [--depth 8] [--square]\n"
    "                     [--pdfa[=PART]] [--title T] [--author A] [--subject S]\n"
    "                     [--verify] [--base URL] [--refresh]\n"
    "Decodes pages of FILE (a PCX or DCX) into images at each page's own depth.\n"
    "OUT's extension picks the output:\n"
    "  .png  1-bit gray for black and white, 2-, 4- or 8-bit gray for gray pages,\n"
    "        indexed colour for palette pages (at the fewest bits that hold the\n"
    "        colours used), RGB for 24-bit pages; the resolution goes in pHYs\n"
    "  .pnm  Netpbm as the page needs: PBM, PGM (at the page's own maxval) or PPM\n"
    "  .pbm, .pgm, .ppm  that Netpbm kind (a PBM only of a black and white page)\n"
    "  .pcx  (one page) or .dcx (the pages): the pages copied as they are coded\n"
    "  .tif, .tiff  every page in one TIFF: black and white CCITT Group 4,\n"
    "        palette pages with their colour map, gray and RGB Deflate\n"
    "  .pdf  every page in one PDF at its size on paper: black and white as\n"
    "        Group 4, palette pages indexed, gray and RGB Flate\n"
    "\"-o -\" writes Netpbm to standard output as .pnm does; several pages go there\n"
    "one after another, as one stream netpbm's tools read.\n"
    "The page number goes in OUT the printf way: %d, or %03d for 001; %% is a %.\n"
    "With one, every output type writes a file a page (p%d.pdf: p1.pdf, p2.pdf);\n"
    "without, a .tif, .pdf or .dcx holds all the pages, and several pages to\n"
    "another type are refused.\n"
    "FILE is a local path, a file:// name, an http:, https: or ftp: URL, or \"-\"\n"
    "for a document on standard input (cat scan.dcx | qorpcx export - -o p%03d.png).\n"
    "  -o OUT        the output file\n"
    "  --pages LIST  pages to export, like 1,3-5 or 2- (default: all)\n"
    "  --depth 8     8 bits a sample, gray or RGB, whatever the page's depth\n"
    "  --square      square pixels: rows repeated for a page whose horizontal\n"
    "                resolution is a whole multiple of its vertical one (a\n"
    "                standard fax page of 204 x 98 dpi comes out at 204 x 196);\n"
    "                any other page is left as it is, with a notice\n"
    "  --pdfa[=PART] a .pdf as PDF/A of PART: 1b, 2b (the default) or 3b, with\n"
    "                its XMP identification, an sRGB output intent and the\n"
    "                source's name and date; \"--pdfa 1b\" takes the part too\n"
    "                (a FILE called 1b, 2b or 3b after it is written ./2b)\n"
    "  --title T, --author A, --subject S\n"
    "                a .pdf's title, author and subject (UTF-8), in its Info\n"
    "                dictionary and XMP\n"
    "  --verify      decode what was written and compare it with the pages\n"
    "                (as qorpcx verify does) before it takes its name; one\n"
    "                that differs is not written, and the pages are told\n"
    "  --base URL    resolve a relative FILE against URL; a name that does not\n"
    "                resolve to a URL is read as a local file\n"
    "  --refresh     drop the cached copy of a URL and fetch it again\n"
    "A user name and password in a URL are shown as ***.\n" INET_SETTINGS_HELP;

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  if (s.size() < t.size()) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - t.size() + i])) != t[i]) return false;
  }
  return true;
}

bool FormatOf(const std::string& out, ExportFormat* format) {
  static const struct {
    const char* ext;
    ExportFormat format;
  } kExtensions[] = {{".png", ExportFormat::Png},
                     {".pbm", ExportFormat::Pbm},
                     {".pgm", ExportFormat::Pgm},
                     {".ppm", ExportFormat::Ppm},
                     {".pnm", ExportFormat::Netpbm}};
  if (out == "-") {
    *format = ExportFormat::Netpbm;
    return true;
  }
  for (const auto& row : kExtensions) {
    if (EndsWith(out, row.ext)) {
      *format = row.format;
      return true;
    }
  }
  return false;
}

// Closes an output file; the errno of a failure, else 0.
int CloseOutput(std::FILE* f) {
  errno = 0;
  if (std::fclose(f) == 0) return 0;
  return errno != 0 ? errno : EIO;
}

// Coded data of a page taken into memory so that another thread can
// decode it; a page with more is decoded here, reading as it goes.
constexpr size_t kPrefetchBytes = 4u << 20;
// Pages of a batch: one per thread, and no more coded data than this
// between them (two batches are in flight).
constexpr size_t kBatchBytes = 16u << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One page on its way to its output file.
struct PageJob {
  int32_t page = 0;
  std::string target;
  std::unique_ptr<PageReader> reader;
  ExportPlan plan;
  std::unique_ptr<std::FILE, FileCloser> file;
  TempFile* output = nullptr;
  ExportSink sink;
  Status status;
};

// Closes the file of a page written (or not) and tells how it went; the
// output's own failures are named for it: "page-1.png: disk full".
int Finish(PageJob& job, const std::string& shown, std::vector<std::unique_ptr<PageReader>>* spare) {
  const int closeError = CloseOutput(job.file.release());
  if (job.sink.error == 0 && job.status.ok()) job.sink.error = closeError;
  if (job.sink.error != 0) return Fail(job.target, WriteFailure(job.sink.error));
  if (!job.status.ok()) return Fail(shown, job.reader->Explain(job.status).Within("page " + std::to_string(job.page)));
  // Its data goes to the disk while the next pages are decoded.
  job.output->StartFlush();
  // Its buffers serve the next page.
  spare->push_back(std::move(job.reader));
  return kExitOk;
}

// Every output stays open until all are complete: a file a page, beyond
// the 1024 descriptors a process is often allowed by default. The limit is
// raised as far as the system lets it; beyond that, creating an output
// fails and nothing is written.
void AllowOpenOutputs(size_t outputs) {
  constexpr rlim_t kSpare = 64;  // the document, the driver, standard files
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = rlim_t(outputs) + kSpare;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The pages of an export to a file a page, on their way. Pages are decoded
// a batch at a time on the pool, driven from a thread of their own, while
// the caller's thread reads the next batch from the driver. Every output
// appears only once all pages have been decoded (PutInPlace).
class FileExport {
 public:
  FileExport(const HostDoc& doc, const std::string& shown, const ExportOptions& options)
      : doc_(doc), shown_(shown), options_(options), perBatch_(size_t(MaxWorkers())) {}
  ~FileExport() {
    if (runner_.joinable()) runner_.join();
  }
  FileExport(const FileExport&) = delete;
  FileExport& operator=(const FileExport&) = delete;

  // Page `page` on its way to `target`: read and planned here, then decoded
  // in a batch, or here at once when its coded data is too large to hold.
  int Add(int32_t page, const std::string& target);
  // Every page added done, in order.
  int Drain();
  // The outputs compared with the pages through `driver`.
  int Verify(const DriverModule& driver, const std::vector<int32_t>& pages);
  // The outputs flushed to the disk together, and only then does any of
  // them take its name: each is put in place, one at a time (their
  // temporary names come from one shared generator), and each directory
  // flushed once.
  int PutInPlace();

 private:
  Status OpenPage(PageJob* job);
  int CreateOutput(PageJob* job);
  void StartBatch();
  // Waits for the running batch and closes its files in page order.
  int FinishRunning();

  const HostDoc& doc_;
  const std::string& shown_;
  const ExportOptions& options_;
  const size_t perBatch_;
  // Declared first, so that every job's file is closed before its
  // temporary goes.
  std::vector<std::unique_ptr<TempFile>> outputs_;
  std::vector<std::unique_ptr<PageReader>> spare_;
  std::vector<PageJob> batch_, running_;
  size_t batchBytes_ = 0;
  std::thread runner_;
};

void FileExport::StartBatch() {
  running_.swap(batch_);
  batch_.clear();
  batchBytes_ = 0;
  runner_ = std::thread([this] {
    ParallelFor(running_.size(), [this](size_t i) {
      PageJob& job = running_[i];
      job.status = WriteExport(*job.reader, job.plan, &job.sink);
    });
  });
}

int FileExport::FinishRunning() {
  if (runner_.joinable()) runner_.join();
  for (PageJob& job : running_) {
    const int r = Finish(job, shown_, &spare_);
    if (r != kExitOk) return r;
  }
  running_.clear();
  return kExitOk;
}

int FileExport::Drain() {
  int r = FinishRunning();
  if (r == kExitOk && !batch_.empty()) {
    StartBatch();
    r = FinishRunning();
  }
  return r;
}

Status FileExport::OpenPage(PageJob* job) {
  if (spare_.empty()) {
    job->reader.reset(new PageReader(doc_));
  } else {
    job->reader = std::move(spare_.back());
    spare_.pop_back();
  }
  Status s = job->reader->Open(job->page);
  if (s.ok()) s = PlanExport(*job->reader, options_, &job->plan);
  if (s.ok() && !job->plan.notice.empty()) {
    Notice(shown_, "page " + std::to_string(job->page) + ": " + job->plan.notice);
  }
  if (s.ok()) s = job->reader->Prefetch(kPrefetchBytes);
  return s;
}

int FileExport::CreateOutput(PageJob* job) {
  RemoveStaleTemps(job->target);
  outputs_.emplace_back(new TempFile(job->target));
  Status s = outputs_.back()->Create();
  if (!s.ok()) return Fail(job->target, s);
  job->file.reset(std::fopen(outputs_.back()->path().c_str(), "wb"));
  if (job->file == nullptr) {
    const int why = errno;
    return Fail(job->target, Status::Message("cannot be created").Because(why != 0 ? std::strerror(why) : ""));
  }
  job->sink.file = job->file.get();
  job->output = outputs_.back().get();
  return kExitOk;
}

int FileExport::Add(int32_t page, const std::string& target) {
  PageJob job;
  job.page = page;
  job.target = target;
  Status s = OpenPage(&job);
  if (!s.ok()) {
    // The pages before it fail first, as they would one by one.
    const int r = Drain();
    if (r != kExitOk) return r;
    return Fail(shown_, s.Within("page " + std::to_string(job.page)));
  }
  int r = CreateOutput(&job);
  if (r != kExitOk) return r;
  if (!job.reader->detached()) {
    // Too large to hold: decoded here, the driver read as it goes, once
    // the pages before it are done.
    r = Drain();
    if (r != kExitOk) return r;
    job.status = WriteExport(*job.reader, job.plan, &job.sink);
    job.reader->Close();
    return Finish(job, shown_, &spare_);
  }
  batchBytes_ += job.reader->prefetchedBytes();
  batch_.push_back(std::move(job));
  if (batch_.size() >= perBatch_ || batchBytes_ >= kBatchBytes) {
    r = FinishRunning();
    if (r != kExitOk) return r;
    StartBatch();
  }
  return kExitOk;
}

int FileExport::Verify(const DriverModule& driver, const std::vector<int32_t>& pages) {
  std::vector<VerifyOutput> written;
  for (auto& o : outputs_) written.push_back({o->path(), o->target()});
  Status s = CheckWritten(driver, doc_, shown_, pages, written);
  if (!s.ok()) return Fail(outputs_.size() == 1 ? outputs_[0]->target() : shown_, s);
  return kExitOk;
}

int FileExport::PutInPlace() {
  const TempFile* unflushed = nullptr;
  Status flushed = FlushFiles(outputs_, &unflushed);
  if (!flushed.ok()) return Fail(unflushed->target(), flushed);
  std::vector<std::string> directories, named;  // and a target in each
  for (auto& o : outputs_) {
    Status s = o->Commit(false);
    if (!s.ok()) return Fail(o->target(), s);
    const std::string dir = DirectoryOf(o->target());
    if (std::find(directories.begin(), directories.end(), dir) == directories.end()) {
      directories.push_back(dir);
      named.push_back(o->target());
    }
  }
  for (const std::string& target : named) {
    const int error = SyncDirectoryOf(target);
    if (error != 0) return Fail(target, Status::Message("cannot be flushed to the disk: " + ErrnoText(error)));
  }
  return kExitOk;
}

// With `verifyWith`, the outputs are compared with the pages before any
// takes its name.
int ExportToFiles(const HostDoc& doc, const std::string& shown, const std::vector<int32_t>& pages,
                  const PagePattern& pattern, const ExportOptions& options, const DriverModule* verifyWith) {
  AllowOpenOutputs(pages.size());
  FileExport files(doc, shown, options);
  Progress progress("exporting", pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    progress.Step(i + 1);
    const int r = files.Add(pages[i], pattern.Name(pages[i]));
    if (r != kExitOk) return r;
  }
  int r = files.Drain();
  if (r == kExitOk && verifyWith != nullptr) r = files.Verify(*verifyWith, pages);
  return r == kExitOk ? files.PutInPlace() : r;
}

// Pages to standard output, one image after another.
int ExportToStandardOutput(const HostDoc& doc, const std::string& shown, const std::vector<int32_t>& pages,
                           const ExportOptions& options) {
  PageReader reader(doc);
  ExportSink sink;
  sink.file = stdout;
  for (int32_t page : pages) {
    ExportPlan plan;
    Status s = reader.Open(page);
    if (s.ok()) s = PlanExport(reader, options, &plan);
    if (s.ok() && !plan.notice.empty()) Notice(shown, "page " + std::to_string(page) + ": " + plan.notice);
    if (s.ok()) s = WriteExport(reader, plan, &sink);
    reader.Close();
    if (sink.error != 0) return Fail(kStandardOutput, WriteFailure(sink.error));
    if (!s.ok()) return Fail(shown, s.Within("page " + std::to_string(page)));
  }
  Status s = FinishStandardOutput();
  return s.ok() ? kExitOk : Fail(kStandardOutput, s);
}

// What a PDF says of where its pages come from and what wrote it: a local
// document by its file name and the time it was last changed, any other by
// the name shown for it (credentials masked).
void SetSource(const std::string& file, const InputDocument& input, PdfMetadata* m) {
  m->producer = "qorpcx " QORPCX_VERSION;
  m->creatorTool = "qorpcx export";
  if (IsStandardInput(file)) return;
  struct stat st;
  if (file.find("://") == std::string::npos && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const size_t slash = file.find_last_of('/');
    m->source = slash == std::string::npos ? file : file.substr(slash + 1);
    m->sourceTime = int64_t(st.st_mtime);
  } else {
    m->source = input.maskedName();
  }
}

// An export's command line, read.
struct ExportCommand {
  std::string file, out, list, base;
  bool haveList = false, refresh = false, verify = false;
  ExportOptions options;
  PdfOptions pdfOptions;
  bool pdfMetadata = false;
  // What OUT is: a PCX or DCX gets the pages copied as they are coded, a
  // TIFF or PDF all the pages; anything else is a file a page.
  bool document = false, tiff = false, pdf = false;
  PagePattern pattern;
};

// "--pdfa" or "--pdfa=PART" at args[*i]; true when it matched. "--pdfa"
// alone is 2b; the next argument is its part only when it is one, so that
// "--pdfa doc.dcx" reads doc.dcx.
bool TakePdfaOption(const Args& args, size_t* i, int* part, std::string* error) {
  const std::string& arg = args[*i];
  if (arg != "--pdfa" && arg.compare(0, 7, "--pdfa=") != 0) return false;
  *part = 2;
  if (arg.size() > 6) {
    if (!ParsePdfaPart(arg.substr(7), part)) *error = "--pdfa takes 1b, 2b or 3b, not \"" + arg.substr(7) + "\"";
  } else if (*i + 1 < args.size() && ParsePdfaPart(args[*i + 1], part)) {
    ++*i;
  }
  return true;
}

// "--title", "--author" or "--subject" at args[*i] into `m`; true when it
// matched.
bool TakeMetadataOption(const Args& args, size_t* i, PdfMetadata* m, std::string* error) {
  static const struct {
    const char* name;
    std::string PdfMetadata::*field;
  } kFields[] = {
      {"--title", &PdfMetadata::title}, {"--author", &PdfMetadata::author}, {"--subject", &PdfMetadata::subject}};
  for (const auto& f : kFields) {
    std::string value;
    if (TakeOption(args, i, f.name, &value, error)) {
      if (error->empty()) CheckMetadataText(value, f.name, error);
      m->*f.field = value;
      return true;
    }
  }
  return false;
}

// Reads the options and operands of `args` into `c`; the usage error, or
// empty.
std::string ReadExportArgs(const Args& args, ExportCommand* c) {
  bool haveFile = false, haveOut = false;
  Args operands;
  std::string error;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (TakeOperands(args, &i, &operands)) {
    } else if (TakeBaseOption(args, &i, &c->base, &error)) {
    } else if (args[i] == "--refresh") {
      c->refresh = true;
    } else if (args[i] == "--verify") {
      c->verify = true;
    } else if (args[i] == "--square") {
      c->options.square = true;
    } else if (TakePdfaOption(args, &i, &c->pdfOptions.pdfaPart, &error) ||
               TakeMetadataOption(args, &i, &c->pdfOptions.metadata, &error)) {
      c->pdfMetadata = true;
    } else if (TakeOption(args, &i, "--depth", &value, &error)) {
      if (value != "8") error = "--depth takes 8 (8 bits a sample), not \"" + value + "\"";
      c->options.depth8 = true;
    } else if (TakeOption(args, &i, "--pages", &value, &error)) {
      if (error.empty()) error = CheckPageList(value).text();
      c->list = value;
      c->haveList = true;
    } else if (TakeOption(args, &i, "-o", &value, &error)) {
      c->out = value;
      haveOut = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else if (!haveFile) {
      c->file = args[i];
      haveFile = true;
    } else {
      error = "one FILE at a time";
    }
    if (!error.empty()) return error;
  }
  for (const std::string& o : operands) {
    if (haveFile) return "one FILE at a time";
    c->file = o;
    haveFile = true;
  }
  if (!haveFile) return "no FILE given";
  if (!haveOut || c->out.empty()) return "no output given (-o OUT)";
  return std::string();
}

// What c->out is, and whether the options fit it; the usage error, or
// empty.
std::string CheckOutput(ExportCommand* c) {
  const std::string& out = c->out;
  c->document = DocumentFormatOf(out) != 0;
  c->tiff = EndsWith(out, ".tif") || EndsWith(out, ".tiff");
  c->pdf = EndsWith(out, ".pdf");
  if ((c->tiff || c->pdf) && (c->options.depth8 || c->options.square)) {
    return "--depth and --square are for PNG and Netpbm";
  }
  if (c->pdfMetadata && !c->pdf) return "--pdfa, --title, --author and --subject are for a .pdf";
  if (!c->document && !c->tiff && !c->pdf && !FormatOf(out, &c->options.format)) {
    return "OUT must end in .png, .pnm, .pbm, .pgm, .ppm, .pcx, .dcx, .tif, .tiff or .pdf, or be -";
  }
  // Every file name takes the page number the same way; a name without
  // one is the name itself, "%%" a "%".
  if (out != "-") {
    Status s = c->pattern.Parse(out);
    if (!s.ok()) return "OUT \"" + out + "\": " + s.text();
  }
  return std::string();
}

// The pages of `doc` that --pages names, else all of them.
Status ChoosePages(const ExportCommand& c, const HostDoc& doc, std::vector<int32_t>* pages) {
  if (c.haveList) {
    Status s = ParsePageList(c.list, doc.PageCount(), pages);
    if (!s.ok()) return s;
  } else {
    for (int32_t n = 1; n <= doc.PageCount(); ++n) pages->push_back(n);
  }
  if (pages->empty()) return Status::Message("the document has no pages");
  return Status::Ok();
}

// The pages into one PCX, DCX, TIFF or PDF, or each into its own when OUT
// is numbered.
int ExportToDocuments(const DriverModule& driver, const ExportCommand& c, const HostDoc& doc, const std::string& shown,
                      const std::vector<int32_t>& pages) {
  std::vector<std::vector<int32_t>> files;
  if (c.pattern.numbered()) {
    for (int32_t page : pages) files.push_back({page});
  } else {
    files.push_back(pages);
  }
  for (const std::vector<int32_t>& filePages : files) {
    const std::string name = c.pattern.Name(filePages[0]);
    OutputCheck check;
    if (c.verify) {
      check = [&driver, &doc, &shown, &filePages, &name](const std::string& path) {
        return CheckWritten(driver, doc, shown, filePages, {{path, name}});
      };
    }
    if (c.document) {
      PageInputs inputs(driver);
      inputs.AddPages(doc, shown, filePages);
      const int r = WriteNewDocument(driver, inputs, PageOptions(), name, "export", check);
      if (r != kExitOk) return r;
      continue;
    }
    const FormatsTable* formats = nullptr;
    Status s = Formats(&formats);
    if (!s.ok()) return Fail(name, s);
    bool aboutOutput = false;
    s = c.tiff ? formats->writeTiff(doc, filePages, name, &aboutOutput, check)
               : formats->writePdf(doc, filePages, name, c.pdfOptions, &aboutOutput, check);
    if (!s.ok()) return Fail(aboutOutput ? name : shown, s);
  }
  return kExitOk;
}

}  // namespace

int RunExport(const DriverModule& driver, const Args& args) { return RunExportNamingSource(driver, args, ""); }

int RunExportNamingSource(const DriverModule& driver, const Args& args, const std::string& source) {
  ExportCommand c;
  std::string error = ReadExportArgs(args, &c);
  if (error.empty()) error = CheckOutput(&c);
  if (!error.empty()) return UsageError("export", error);

  InputDocument input(driver, c.file, c.base, c.refresh);
  Status s = input.Open();
  if (!s.ok()) return Fail(input.shown(), s);
  const HostDoc& doc = input.doc();
  const std::string& shown = input.shown();
  if (c.pdf) SetSource(source.empty() ? c.file : source, input, &c.pdfOptions.metadata);
  std::vector<int32_t> pages;
  s = ChoosePages(c, doc, &pages);
  if (!s.ok()) return Fail(shown, s);
  if (c.out == "-" && c.verify) return UsageError("export", "--verify checks files; standard output is not one");
  if (c.out == "-") return ExportToStandardOutput(doc, shown, pages, c.options);
  const bool onePage = !c.document && !c.tiff && !c.pdf;
  if (pages.size() > 1 && !c.pattern.numbered() && onePage) {
    return UsageError("export", "several pages need a %d in OUT for the page number (%03d for 001)");
  }
  if (pages.size() > 1 && !c.pattern.numbered() && DocumentFormatOf(c.out) == FORMAT_PCX) {
    return UsageError("export",
                      "a PCX holds one image: put a %d in OUT for a file a page (%03d for 001), or write "
                      "the pages into a .dcx");
  }
  if (onePage) return ExportToFiles(doc, shown, pages, c.pattern, c.options, c.verify ? &driver : nullptr);
  return ExportToDocuments(driver, c, doc, shown, pages);
}
