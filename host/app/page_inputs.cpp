/*
 * Turns a command's inputs (image files, TIFFs, PCX and DCX documents, standard input) into one
 * flat list of pages, and writes such pages into a document. PageInputs::Add tells the kind from
 * the first bytes and appends a PageSource for each page; that source may point to bytes or to an
 * open document which the PageInputs keeps, so the PageInputs must outlive the writing.
 * WriteSourcePage hands a document page to CopyPage or streams rows from a RowSource into a
 * PageWriter. WriteNewDocument builds the whole file under a temporary name and commits it only
 * after its checks.
 */
#include "host/app/page_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/core/bmp_source.h"
#include "host/core/byte_copy.h"
#include "host/core/journal.h"
#include "host/core/jpeg_source.h"
#include "host/core/page_copy.h"
#include "host/core/page_list.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/png_io.h"
#include "host/core/png_source.h"
#include "host/core/pnm.h"
#include "host/core/temp_path.h"
#include "host/core/tiff_source.h"
#include "qorpcx/format.h"

namespace {

// The most pages of a new DCX: its directory block stays within the 4 MB
// the driver writes.
constexpr size_t kMaxNewDocumentPages = DCX_MAX_PAGES;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Image is a file that gives one page. Tiff and Document can give several, which Add lists one by
// one.
enum class InputKind { Image, Tiff, Document, Unknown };

const char kNotAnInput[] = "not an image qorpcx reads (PNG, JPEG, BMP, TIFF, PBM/PGM/PPM, PCX, DCX)";

// Goes by content alone, never by the file's name. The callers pass up to 8 bytes or the whole
// input; a short or empty head is allowed, since the length is checked before a byte is read here.
InputKind KindOfHead(const uint8_t* head, size_t n) {
  if (LooksLikePng(head, n) || LooksLikePnm(head, n) || LooksLikeJpeg(head, n) || LooksLikeBmp(head, n)) {
    return InputKind::Image;
  }
  if (LooksLikeTiff(head, n)) return InputKind::Tiff;
  // A PCX file starts with its manufacturer byte, a DCX with its magic.
  if (n >= 1 && head[0] == PCX_MANUFACTURER) return InputKind::Document;
  // The four bytes are put together lowest first, so 01 02 03 04 gives 0x04030201 on any machine.
  // The last one is widened to unsigned before the shift, as a byte of 0x80 or more would
  // otherwise run into the sign bit of an int.
  if (n >= 4 && (head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24) == DCX_MAGIC) {
    return InputKind::Document;
  }
  return InputKind::Unknown;
}

// "doc.dcx:3-5": the name and the list, when `text` ends in a page list and
// is not itself the name of a file.
bool SplitSelector(const std::string& text, std::string* file, std::string* list) {
  // The last colon counts, and both sides must be non-empty. "doc.dcx:3-5" splits at index 7 into
  // "doc.dcx" and "3-5"; "a:b.png" does not split, because its tail holds more than digits, commas
  // and dashes.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string tail = text.substr(colon + 1);
  if (tail.find_first_not_of("0123456789,-") != std::string::npos) return false;
  // A file whose whole name is "scan:3" is meant as that file, not as page 3 of "scan".
  if (std::FILE* f = std::fopen(text.c_str(), "rb")) {
    std::fclose(f);
    return false;
  }
  *file = text.substr(0, colon);
  *list = tail;
  return true;
}

// Everything on standard input, at most `limit` bytes.
Status SlurpStandardInput(std::vector<uint8_t>* out, size_t limit) {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> piece(1 << 20);
  for (;;) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), stdin);
    // Tested before the piece is added, so the buffer never grows past the limit.
    if (bytes.size() + n > limit) return Status::Message("holds more than " + std::to_string(limit) + " bytes");
    bytes.insert(bytes.end(), piece.data(), piece.data() + n);
    // A short read means the end of the input or an error; ferror below tells which. The output is
    // filled only when the input ended normally.
    if (n < piece.size()) break;
  }
  if (std::ferror(stdin)) return Status::Message("cannot be read");
  *out = std::move(bytes);
  return Status::Ok();
}

// The row source of an image file or of bytes read from standard input.
Status OpenImage(const PageSource& source, std::unique_ptr<RowSource>* out) {
  // The head is read once to choose the reader, which then opens the file or the bytes itself from
  // the start. Only the TIFF reader also needs source.page, as the other kinds hold one image.
  uint8_t head[8] = {};
  size_t n = 0;
  if (source.bytes != nullptr) {
    n = std::min(sizeof(head), source.bytes->size());
    std::memcpy(head, source.bytes->data(), n);
  } else {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(source.image.c_str(), "rb"));
    if (!f) return Status::Message("cannot be opened");
    n = std::fread(head, 1, sizeof(head), f.get());
  }
  Status s;
  if (LooksLikePng(head, n)) {
    std::unique_ptr<PngSource> png(new PngSource);
    s = source.bytes != nullptr ? png->OpenBytes(source.bytes->data(), source.bytes->size())
                                : png->OpenFile(source.image);
    *out = std::move(png);
  } else if (LooksLikePnm(head, n)) {
    std::unique_ptr<PnmSource> pnm(new PnmSource);
    s = source.bytes != nullptr ? pnm->OpenBytes(source.bytes->data(), source.bytes->size())
                                : pnm->OpenFile(source.image);
    *out = std::move(pnm);
  } else if (LooksLikeTiff(head, n)) {
    std::unique_ptr<TiffPageSource> tiff(new TiffPageSource);
    s = source.bytes != nullptr ? tiff->OpenBytes(source.bytes->data(), source.bytes->size(), source.page)
                                : tiff->Open(source.image, source.page);
    *out = std::move(tiff);
  } else if (LooksLikeJpeg(head, n)) {
    std::unique_ptr<JpegSource> jpeg(new JpegSource);
    s = source.bytes != nullptr ? jpeg->OpenBytes(source.bytes->data(), source.bytes->size())
                                : jpeg->OpenFile(source.image);
    *out = std::move(jpeg);
  } else if (LooksLikeBmp(head, n)) {
    std::unique_ptr<BmpSource> bmp(new BmpSource);
    s = source.bytes != nullptr ? bmp->OpenBytes(source.bytes->data(), source.bytes->size())
                                : bmp->OpenFile(source.image);
    *out = std::move(bmp);
  } else {
    s = Status::Message(kNotAnInput);
  }
  // On failure *out may already hold a source that did not open, so the status has to be checked
  // before the rows are used.
  return s;
}

// A document page decoded a batch of rows at a time, for a kind asked for.
// Its pixels are the colours its stored values show (PageReader::colours(),
// the rule export draws by): index rows with those colours as the palette,
// the packed bits of a page of black and white, or RGB rows of an RGB page.
class DocumentPageSource : public RowSource {
 public:
  DocumentPageSource(const HostDoc& doc, int32_t number) : reader_(doc), number_(number) {}

  // Also serves Rewind: it opens the page again and builds the header from nothing, so a second
  // call leaves nothing behind from the first.
  Status Open() {
    Status s = reader_.Open(number_);
    if (!s.ok()) return s;
    const PageColours& c = reader_.colours();
    header_ = SourceHeader();
    // Native rows of a bitmap whose set bit is white are Bits1 as they are.
    RowFormat format = RowFormat::Index;
    // Index rows are the default. They also serve a page of black and white whose lowest value is
    // white, where the palette carries the colours and no bits need turning over.
    header_.kind = RowKind::Index8;
    if (c.kind == ColourKind::Rgb) {
      format = RowFormat::Rgb;
      header_.kind = RowKind::Rgb8;
    } else if (c.kind == ColourKind::Bilevel && !c.minIsWhite) {
      format = RowFormat::Native;
      header_.kind = RowKind::Bits1;
    } else {
      // Three bytes for each entry: 16 colours make a palette of 48 bytes.
      header_.palette.assign(c.palette, c.palette + 3 * static_cast<size_t>(c.entries));
    }
    s = reader_.Begin(format);
    if (!s.ok()) return s;
    const PageInfo& info = reader_.info();
    header_.width = static_cast<uint32_t>(info.width);
    header_.height = static_cast<uint32_t>(info.height);
    // The resolution is a fraction, numerator first: 400 over 2 gives 200 dots per inch. A zero
    // denominator gives 0, which stands for unknown, instead of a division by zero.
    header_.xDpi = info.xResolution[1] != 0 ? info.xResolution[0] / info.xResolution[1] : 0;
    header_.yDpi = info.yResolution[1] != 0 ? info.yResolution[0] / info.yResolution[1] : 0;
    return Status::Ok();
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    return reader_.ReadRows(rows, stride, count);
  }
  // Open would put the page's own resolution back into the header. WriteSourcePage may have
  // replaced it with the one asked for, so the values in use are kept across the reopening.
  Status Rewind() override {
    const SourceHeader kept = header_;
    Status s = Open();
    header_.xDpi = kept.xDpi;
    header_.yDpi = kept.yDpi;
    return s;
  }

 private:
  PageReader reader_;
  int32_t number_;
};

}  // namespace

// The name alone decides and its case does not matter: "Scan.DCX" gives FORMAT_DCX. 0 means
// neither ending.
int32_t DocumentFormatOf(const std::string& name) {
  std::string lower = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char of a UTF-8 name can have.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    // Something must stand before the ending, so a file called just ".pcx" has no format.
    return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
  };
  if (ends(".pcx")) return FORMAT_PCX;
  if (ends(".dcx")) return FORMAT_DCX;
  return 0;
}

// Appends the input's pages in order. A failure is returned before any page of this input is
// added; the pages of earlier inputs stay.
Status PageInputs::Add(const std::string& input) {
  if (IsStandardInput(input)) {
    if (stdinTaken_) return Status::Message("can be given once");
    // Set before anything is read, so a second "-" is refused even when the first one failed: what
    // was read cannot be read again.
    stdinTaken_ = true;
    if (StdinIsTerminal()) return Status::Message("is a terminal; pipe an image or a document in, or give a file");
    std::unique_ptr<std::vector<uint8_t>> bytes(new std::vector<uint8_t>);
    // INT32_MAX keeps the size within a signed 32-bit number, one byte short of 2 GB.
    Status s = SlurpStandardInput(bytes.get(), INT32_MAX);
    if (!s.ok()) return s;
    if (bytes->empty()) return Status::Message("is empty");
    const InputKind kind = KindOfHead(bytes->data(), bytes->size());
    if (kind == InputKind::Image) {
      PageSource page;
      page.shown = "standard input";
      // The page points to the vector itself, which stays where it is when its unique_ptr moves
      // into stdinImages_ on the next line.
      page.bytes = bytes.get();
      stdinImages_.push_back(std::move(bytes));
      pages_.push_back(page);
      return Status::Ok();
    }
    if (kind == InputKind::Unknown) return Status::Message(kNotAnInput);
    if (kind == InputKind::Tiff) {
      // Every page of the TIFF.
      std::vector<int32_t> directories;
      s = TiffPageSource::ListPagesOfBytes(bytes->data(), bytes->size(), &directories);
      if (!s.ok()) return s;
      // All these pages share the one buffer and differ only in their page number.
      for (int32_t p : directories) {
        PageSource page;
        page.shown = "standard input";
        page.bytes = bytes.get();
        page.page = p;
        pages_.push_back(page);
      }
      stdinImages_.push_back(std::move(bytes));
      return Status::Ok();
    }
    // The bytes were already taken from standard input to find their kind, so the document is read
    // from a stream over them. The stream is declared after the buffer and is therefore closed
    // before the buffer is freed.
    std::unique_ptr<std::FILE, FileCloser> memory(fmemopen(bytes->data(), bytes->size(), "rb"));
    if (!memory) return Status::Message("cannot be read");
    std::unique_ptr<InputDocument> doc(new InputDocument(driver_, input, std::string()));
    doc->ReadStandardInputFrom(memory.get());
    s = doc->Open();
    if (!s.ok()) return s;
    std::vector<int32_t> all;
    for (int32_t n = 1; n <= doc->doc().PageCount(); ++n) all.push_back(n);
    AddPages(doc->doc(), "standard input", all);
    docs_.push_back(std::move(doc));
    return Status::Ok();
  }

  std::string file, list;
  // Tried first, as "doc.dcx:3-5" is not itself the name of a file. The whole text goes along as
  // the name to show in messages.
  if (SplitSelector(input, &file, &list)) return AddDocument(input, file, list);
  DocName name;
  Status s = ParseDocName(input, &name);
  if (s.ok() && name.url) s = Status::Message("images are read from local files, not URLs");
  if (!s.ok()) return s;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(name.localPath.c_str(), "rb"));
  if (!f) return Status::Message("cannot be opened");
  uint8_t head[8] = {};
  const size_t n = std::fread(head, 1, sizeof(head), f.get());
  // Only the head is looked at here. An image is fully opened when its page is written, so a
  // damaged one is reported then and not now.
  switch (KindOfHead(head, n)) {
    case InputKind::Image: {
      PageSource page;
      page.shown = input;
      page.image = name.localPath;
      pages_.push_back(page);
      return Status::Ok();
    }
    case InputKind::Tiff: {
      // Every page of the TIFF, in order.
      std::vector<int32_t> directories;
      s = TiffPageSource::ListPages(name.localPath, &directories);
      if (!s.ok()) return s;
      for (int32_t p : directories) {
        PageSource page;
        page.shown = input;
        page.image = name.localPath;
        page.page = p;
        pages_.push_back(page);
      }
      return Status::Ok();
    }
    case InputKind::Document:
      return AddDocument(input, input, std::string());
    case InputKind::Unknown:
      break;
  }
  return Status::Message(kNotAnInput);
}

// An empty list means every page. The pages are added only after the document has opened and the
// list has been parsed, so a bad list adds nothing.
Status PageInputs::AddDocument(const std::string& shown, const std::string& file, const std::string& list) {
  DocName name;
  Status s = ParseDocName(file, &name);
  if (s.ok() && name.url) s = Status::Message("documents to copy pages from are read from local files, not URLs");
  if (!s.ok()) return s;
  std::unique_ptr<InputDocument> doc(new InputDocument(driver_, file, std::string()));
  s = doc->Open();
  if (!s.ok()) return s;
  std::vector<int32_t> pages;
  if (list.empty()) {
    for (int32_t n = 1; n <= doc->doc().PageCount(); ++n) pages.push_back(n);
  } else {
    s = ParsePageList(list, doc->doc().PageCount(), &pages);
    if (!s.ok()) return s;
  }
  if (pages.empty()) return Status::Message("the document has no pages");
  AddPages(doc->doc(), shown, pages);
  // The pages added just before point into this document. Moving the unique_ptr does not move the
  // document, so they stay valid for as long as docs_ keeps it.
  docs_.push_back(std::move(doc));
  return Status::Ok();
}

void PageInputs::AddPages(const HostDoc& doc, const std::string& shown, const std::vector<int32_t>& pages) {
  for (int32_t n : pages) {
    PageSource page;
    page.shown = shown;
    page.doc = &doc;
    page.page = n;
    pages_.push_back(page);
  }
}

// On failure *aboutInput tells the caller whose name to put before the message: the input's when
// true, the written document's when false. `shownNumber` replaces `number` in messages unless it
// is 0; page 3 of a new DCX is written as page 1 of a scratch document but reported as page 3.
Status WriteSourcePage(const PageSource& source, const PageOptions& options, const HostDoc& doc, int32_t number,
                       uint32_t mode, bool* aboutInput, int32_t shownNumber) {
  *aboutInput = true;
  const std::string shown = std::to_string(shownNumber != 0 ? shownNumber : number);
  PageLayout layout;
  Status s;
  std::unique_ptr<RowSource> rows;
  if (source.doc != nullptr) {
    // Without a kind asked for, a document page goes through CopyPage and no RowSource is made.
    // Its message names both the page written and the page it came from.
    if (options.kind == KindChoice::Auto) {
      CopyOptions copy;
      copy.xDpi = options.xDpi;
      copy.yDpi = options.yDpi;
      *aboutInput = false;
      return CopyPage(*source.doc, source.page, doc, number, mode, copy)
          .Within("page " + shown + " (" + source.shown + " page " + std::to_string(source.page) +
                  ")");
    }
    std::unique_ptr<DocumentPageSource> page(new DocumentPageSource(*source.doc, source.page));
    s = page->Open();
    if (!s.ok()) return s.Within("page " + std::to_string(source.page));
    rows = std::move(page);
  }
  // An image (or a page to convert) streams into the page, a batch of
  // rows at a time.
  if (!rows) s = OpenImage(source, &rows);
  // The resolution asked for replaces both of the source's values in the header before the page is
  // planned. The horizontal one alone decides whether it was given.
  if (s.ok() && options.xDpi != 0) {
    rows->header().xDpi = options.xDpi;
    rows->header().yDpi = options.yDpi;
  }
  if (s.ok()) s = PlanSource(*rows, options.kind, &layout);
  if (!s.ok()) return s;
  PageWriter writer(doc);
  s = writer.Open(number, mode, layout);
  if (!s.ok()) {
    *aboutInput = false;
    return s.Within("page " + shown);
  }
  // A failure to read the rows is the input's, any other the document's.
  bool sourceFailed = false;
  // When the rows cannot be read, the status is returned as it is, for the caller to put the
  // input's name to. In other cases the number of the page being written is added.
  s = WriteSourceRows(*rows, layout, &writer, &sourceFailed);
  *aboutInput = !s.ok() && sourceFailed;
  if (!s.ok()) return sourceFailed ? s : s.Within("page " + shown);
  s = writer.Finish();
  return s.Within("page " + shown);
}

Status CheckPageHeaders(const HostDoc& doc, int32_t pages) {
  const DriverModule::Table& t = doc.table();
  for (int32_t n = 1; n <= pages; ++n) {
    // Through the entry table alone: a page reader would also take in every
    // tag and colour, which the check does not need.
    PcxPage* page = nullptr;
    if (t.PageOpen(doc.get(), &page, n, PAGE_OPEN_READ | PAGE_KEEP_RESOLUTION) == 0) {
      t.PageClose(page);
      continue;
    }
    // The page is opened again through the reader, only to get a fuller reason for the failure.
    // Should that succeed, the page still counts as failed, with a general message.
    PageReader reader(doc);
    Status s = reader.Open(n);
    return (s.ok() ? Status::Message("cannot be opened") : s).Within("page " + std::to_string(n));
  }
  return Status::Ok();
}

// Returns the exit code, having already reported any failure. The target's name is given to the
// new file only by Commit at the end, so a failure before that does not put a partial document
// there.
int WriteNewDocument(const DriverModule& driver, const PageInputs& inputs, const PageOptions& options,
                     const std::string& out, const char* command, const OutputCheck& beforeCommit) {
  DocName target;
  Status s = ParseDocName(out, &target, NameUse::Write);
  if (!s.ok()) return Fail(out, s);
  // Both usage errors are found before the lock is taken or a file is made.
  const int32_t format = DocumentFormatOf(out);
  if (format == 0) return UsageError(command, "OUT must end in .pcx or .dcx");
  const std::vector<PageSource>& pages = inputs.pages();
  if (format == FORMAT_PCX && pages.size() != 1) {
    return UsageError(command, "a PCX holds one image; write several pages into a .dcx");
  }

  // A document of that name may have been left by an edit in place that was
  // killed: its journal goes before the new file takes the name, rolled
  // back under the document's lock, so that it is never applied to the new
  // file.
  DocumentLock lock;
  if (lock.Acquire(target.localPath, out) == 0) s = RecoverDocument(target.localPath, out);
  if (!s.ok()) return Fail(out, s);
  RemoveStaleTemps(target.localPath);
  TempFile temp(target.localPath);
  s = temp.Create();
  DocName work;
  if (s.ok()) s = ParseDocName(temp.path(), &work);
  if (!s.ok()) return Fail(out, s);
  // Goes by the first letter of the command: "export" gives "exporting", anything else
  // "importing".
  Progress progress(command[0] == 'e' ? "exporting" : "importing", pages.size());
  if (format == FORMAT_PCX) {
    HostDoc doc(driver.table());
    s = doc.Create(work, format);
    if (!s.ok()) return Fail(out, s);
    progress.Step(1);
    bool aboutInput = false;
    s = WriteSourcePage(pages[0], options, doc, 1, PAGE_OPEN_NEW, &aboutInput);
    if (!s.ok()) return Fail(aboutInput ? pages[0].shown : out, s);
    // Closed before the check and the commit, because closing can still fail and because what it
    // finishes must be in the file by then.
    s = doc.Close();
    if (!s.ok()) return Fail(out, s.Within("finishing the document"));
    if (beforeCommit) s = beforeCommit(temp.path());
    if (s.ok()) s = temp.Commit();
    return s.ok() ? kExitOk : Fail(out, s);
  }

  // A DCX of more pages than the driver's default limit gets a directory
  // that holds them all, with room for more as the default leaves it.
  const size_t step = DRIVER_DEFAULT_MAX_PAGES;
  // Rounds up to the next multiple of the step, past an exact one: if the step were 100, 250 pages
  // would give 300 and 300 would give 400. Room to add pages is thus left unless the cap cuts it.
  const size_t limit = std::min((pages.size() / step + 1) * step, kMaxNewDocumentPages);
  // Can be true only when the cap was applied, so the number in the message is the most a new DCX
  // can hold.
  if (pages.size() > limit) {
    return Fail(out, Status::Message(std::to_string(pages.size()) + " pages are more than a DCX holds (" +
                                     std::to_string(limit) + ")"));
  }
  // The bytes kept free at the front for the directory, one entry more than the limit. The size
  // has to be settled first, because the first page is copied right behind it.
  const int64_t block = static_cast<int64_t>(limit + 1) * DCX_ENTRY_BYTES;
  // Each page is written as the one page of this scratch document, then
  // copied behind the pages before it.
  TempFile scratch(target.localPath);
  s = scratch.Create();
  DocName scratchName;
  if (s.ok()) s = ParseDocName(scratch.path(), &scratchName);
  if (!s.ok()) return Fail(out, s);
  std::vector<uint32_t> offsets;
  offsets.reserve(pages.size());
  int64_t at = block;
  // If the block were 1204 bytes and the first page 5000 long, that page would go to 1204 and the
  // next to 6204.
  for (size_t i = 0; i < pages.size(); ++i) {
    progress.Step(i + 1);
    const int32_t number = static_cast<int32_t>(i + 1);
    HostDoc page(driver.table());
    s = page.Create(scratchName, FORMAT_DCX, 1);
    bool aboutInput = false;
    if (s.ok()) s = WriteSourcePage(pages[i], options, page, 1, PAGE_OPEN_NEW, &aboutInput, number);
    if (!s.ok()) return Fail(aboutInput ? pages[i].shown : out, s);
    // Asked for while the document is open. The file's size is taken only after Close, when the
    // page has been finished.
    const std::vector<int64_t> written = page.PageOffsets();
    s = page.Close();
    if (!s.ok()) return Fail(out, s.Within("finishing page " + std::to_string(number)));
    struct stat st;
    // The scratch document must hold exactly one page, beginning inside the file. Everything from
    // there to the end is that page, so 5012 bytes with the page at 12 give a length of 5000.
    if (written.size() != 1 || fstat(scratch.fd(), &st) != 0 || written[0] >= st.st_size) {
      return Fail(out, Status::Message("page " + std::to_string(number) + " was not written whole"));
    }
    const int64_t length = st.st_size - written[0];
    // Checked before the copy. It also keeps every offset small enough for the 32-bit entries
    // collected below.
    if (at + length > INT32_MAX) return Fail(out, Status::Message("the document would be larger than 2 GB"));
    s = CopyRange(scratch.fd(), written[0], temp.fd(), at, length);
    if (!s.ok()) return Fail(out, s);
    offsets.push_back(static_cast<uint32_t>(at));
    at += length;
  }
  // Written last, at offset 0, since the offsets are known only once all the pages are in place.
  const std::vector<uint8_t> directory = DirectoryBlock(offsets, block);
  s = WriteAll(temp.fd(), directory.data(), directory.size(), 0);
  if (!s.ok()) return Fail(out, s);

  // The document reads back: its directory and every page's header.
  HostDoc check(driver.table());
  // Opened anew by the driver from the finished file, so the count and the headers checked are
  // those that were written, not what this function remembers.
  s = check.OpenRead(work);
  if (s.ok() && check.PageCount() != static_cast<int32_t>(pages.size())) {
    s = Status::Message("the new document has " + std::to_string(check.PageCount()) + " pages, not " +
                        std::to_string(pages.size()));
  }
  if (s.ok()) s = CheckPageHeaders(check, check.PageCount());
  check.Close();
  if (!s.ok()) return Fail(out, s.Within("after writing"));
  // The caller's own check, if one was given, sees the complete file under its temporary name.
  // When it fails, Commit is not reached.
  if (beforeCommit) s = beforeCommit(temp.path());
  if (s.ok()) s = temp.Commit();
  return s.ok() ? kExitOk : Fail(out, s);
}
