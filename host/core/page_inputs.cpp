/*
 * Turns the inputs of a command into one flat list of pages and writes each page into a document.
 * Add looks at an input's first bytes and files it as an image, a TIFF with one entry per
 * directory, or a document with one entry per chosen page. The entries hold bare pointers to
 * documents and byte buffers that PageInputs owns, so they are good while that object lives.
 * WriteSourcePage later takes one entry and either copies the page as coded or opens a row source,
 * plans a layout from it and streams its rows to a PageWriter.
 */
#include "host/core/page_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/core/bmp_source.h"
#include "host/core/byte_copy.h"
#include "host/core/formats_module.h"
#include "host/core/journal.h"
#include "host/core/page_copy.h"
#include "host/core/page_list.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/png_io.h"
#include "host/core/png_source.h"
#include "host/core/pnm.h"
#include "host/core/system.h"
#include "host/core/temp_path.h"
#include "qorpcx/format.h"

namespace {

// Lets a unique_ptr close the file on every return path; unique_ptr does not call it for a null
// pointer, so a failed fopen is no problem.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Tiff stands apart from Image because one such file can add several pages.
enum class InputKind { Image, Tiff, Document, Unknown };

const char kNotAnInput[] = "not an image qorpcx reads (PNG, JPEG, BMP, TIFF, PBM/PGM/PPM, PCX, DCX)";

// A PCX file starts with its manufacturer byte, a DCX with its magic.
bool LooksLikeDocument(const uint8_t* head, size_t n) {
  // One byte decides here, which is a weak test, so ImageFormatOfHead tries the PNG, PNM and BMP
  // signatures before it.
  if (n >= 1 && head[0] == PCX_MANUFACTURER) return true;
  // The bytes are joined lowest first: 01 02 03 04 would give 0x04030201. The last one is widened
  // to unsigned before the shift because a byte of 0x80 or more shifted by 24 does not fit an int.
  return n >= 4 && (head[0] | head[1] << 8 | head[2] << 16 | uint32_t{head[3]} << 24) == DCX_MAGIC;
}

// The formats the core reads itself are told first, and a document is
// none of the others: only a file that may be a TIFF or a JPEG loads the
// formats module to be told.
ImageFormat ImageFormatOfHead(const uint8_t* head, size_t n) {
  if (LooksLikePng(head, n)) return ImageFormat::Png;
  if (LooksLikePnm(head, n)) return ImageFormat::Pnm;
  if (LooksLikeBmp(head, n)) return ImageFormat::Bmp;
  if (LooksLikeDocument(head, n)) return ImageFormat::Unknown;
  const FormatsTable* formats = nullptr;
  // The reason for a failed load is dropped here; NotAnInput asks for the module again to report
  // it.
  if (!Formats(&formats).ok()) return ImageFormat::Unknown;
  if (formats->looksLikeTiff(head, n)) return ImageFormat::Tiff;
  if (formats->looksLikeJpeg(head, n)) return ImageFormat::Jpeg;
  return ImageFormat::Unknown;
}

InputKind KindOfHead(const uint8_t* head, size_t n) {
  // Documents have to be told first: ImageFormatOfHead answers Unknown for them, just as it does
  // for a file nobody reads.
  if (LooksLikeDocument(head, n)) return InputKind::Document;
  const ImageFormat format = ImageFormatOfHead(head, n);
  if (format == ImageFormat::Png || format == ImageFormat::Pnm || format == ImageFormat::Jpeg ||
      format == ImageFormat::Bmp) {
    return InputKind::Image;
  }
  if (format == ImageFormat::Tiff) return InputKind::Tiff;
  return InputKind::Unknown;
}

// Why an input of no kind is refused: without the formats module, that
// TIFF and JPEG cannot be told.
Status NotAnInput() {
  const FormatsTable* formats = nullptr;
  Status s = Formats(&formats);
  return s.ok() ? Status::Message(kNotAnInput) : s;
}

// "doc.dcx:3-5": the name and the list, when `text` ends in a page list and
// is not itself the name of a file.
bool SplitSelector(const std::string& text, std::string* file, std::string* list) {
  // The last colon splits, so earlier ones stay in the name: "a:b.dcx:2" gives "a:b.dcx" and "2".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string tail = text.substr(colon + 1);
  // A check of the characters, not of the form: "3--5" passes here and is refused later by
  // ParsePageList.
  if (tail.find_first_not_of("0123456789,-") != std::string::npos) return false;
  // An existing file with the whole text as its name wins over the selector reading.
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
    // Tested before the piece is appended, so the buffer never grows past `limit`.
    if (bytes.size() + n > limit) return Status::Message("holds more than " + std::to_string(limit) + " bytes");
    bytes.insert(bytes.end(), piece.data(), piece.data() + n);
    // A short count means the end of the input or an error; ferror below tells which.
    if (n < piece.size()) break;
  }
  if (std::ferror(stdin)) return Status::Message("cannot be read");
  *out = std::move(bytes);
  return Status::Ok();
}

// What an image file or bytes read from standard input are, by their
// first bytes.
Status SniffImage(const PageSource& source, ImageFormat* format) {
  uint8_t head[8] = {};
  size_t n = 0;
  if (source.bytes != nullptr) {
    // Inputs shorter than eight bytes are fine: `n` tells the tests how many bytes count.
    n = std::min(sizeof(head), source.bytes->size());
    std::memcpy(head, source.bytes->data(), n);
  } else {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(source.image.c_str(), "rb"));
    if (!f) return Status::Message("cannot be opened");
    n = std::fread(head, 1, sizeof(head), f.get());
  }
  *format = ImageFormatOfHead(head, n);
  return Status::Ok();
}

// The row source of an image file or of bytes read from standard input.
Status OpenImage(const PageSource& source, std::unique_ptr<RowSource>* out) {
  ImageFormat format = source.format;
  // Add has normally stored the format already, and the input is then not sniffed again.
  if (format == ImageFormat::Unknown) {
    Status s = SniffImage(source, &format);
    if (!s.ok()) return s;
  }
  const bool inMemory = source.bytes != nullptr;
  // The branches below fill *out even when opening fails, so callers must go by the status, not by
  // the pointer.
  Status s;
  if (format == ImageFormat::Png) {
    std::unique_ptr<PngSource> png(new PngSource);
    s = inMemory ? png->OpenBytes(source.bytes->data(), source.bytes->size()) : png->OpenFile(source.image);
    *out = std::move(png);
  } else if (format == ImageFormat::Pnm) {
    std::unique_ptr<PnmSource> pnm(new PnmSource);
    s = inMemory ? pnm->OpenBytes(source.bytes->data(), source.bytes->size()) : pnm->OpenFile(source.image);
    *out = std::move(pnm);
  } else if (format == ImageFormat::Tiff || format == ImageFormat::Jpeg) {
    const FormatsTable* formats = nullptr;
    s = Formats(&formats);
    if (!s.ok()) return s;
    // A null pointer with length 0 goes with an input that is a file; the name is passed either
    // way.
    const uint8_t* bytes = inMemory ? source.bytes->data() : nullptr;
    const size_t n = inMemory ? source.bytes->size() : 0;
    s = format == ImageFormat::Tiff ? formats->openTiffPage(source.image, bytes, n, source.page, out)
                                    : formats->openJpeg(source.image, bytes, n, out);
  } else if (format == ImageFormat::Bmp) {
    std::unique_ptr<BmpSource> bmp(new BmpSource);
    s = inMemory ? bmp->OpenBytes(source.bytes->data(), source.bytes->size()) : bmp->OpenFile(source.image);
    *out = std::move(bmp);
  } else {
    s = NotAnInput();
  }
  return s;
}

// A document page decoded a batch of rows at a time, for a kind asked for.
// Its pixels are the colours its stored values show (PageReader::colours(),
// the rule export draws by): index rows with those colours as the palette,
// the packed bits of a page of black and white, or RGB rows of an RGB page.
class DocumentPageSource : public RowSource {
 public:
  DocumentPageSource(const HostDoc& doc, int32_t number) : reader_(doc), number_(number) {}

  Status Open() {
    Status s = reader_.Open(number_);
    if (!s.ok()) return s;
    const PageColours& c = reader_.colours();
    // Rewind runs Open again, so the header starts blank each time.
    header_ = SourceHeader();
    // Native rows of a bitmap whose set bit is white are Bits1 as they are.
    RowFormat format = RowFormat::Index;
    header_.kind = RowKind::Index8;
    if (c.kind == ColourKind::Rgb) {
      format = RowFormat::Rgb;
      header_.kind = RowKind::Rgb8;
    } else if (c.kind == ColourKind::Bilevel && !c.minIsWhite) {
      format = RowFormat::Native;
      header_.kind = RowKind::Bits1;
    } else {
      // Three bytes an entry, so 16 colours take 48. A bilevel page with minIsWhite also comes
      // here, and its palette says which index is white.
      header_.palette.assign(c.palette, c.palette + 3 * static_cast<size_t>(c.entries));
    }
    s = reader_.Begin(format);
    if (!s.ok()) return s;
    const PageInfo& info = reader_.info();
    header_.width = static_cast<uint32_t>(info.width);
    header_.height = static_cast<uint32_t>(info.height);
    // Whole-number division: 2000/7 becomes 285. A zero denominator gives 0, which stands for no
    // resolution.
    header_.xDpi = info.xResolution[1] != 0 ? info.xResolution[0] / info.xResolution[1] : 0;
    header_.yDpi = info.yResolution[1] != 0 ? info.yResolution[0] / info.yResolution[1] : 0;
    return Status::Ok();
  }
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override {
    return reader_.ReadRows(rows, stride, count);
  }
  // Starts over by opening the page again, which PlanSource needs after counting the colours of an
  // RGB page for a palette. Open rebuilds the header from the page, so a resolution the caller has
  // set there, as WriteSourcePage does, is put back afterwards.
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

int32_t DocumentFormatOf(const std::string& name) {
  std::string lower = name;
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII name can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto ends = [&](const char* tail) {
    const size_t n = std::strlen(tail);
    // Something must precede the extension: "a.PCX" matches, a bare ".pcx" does not.
    return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
  };
  if (ends(".pcx")) return FORMAT_PCX;
  if (ends(".dcx")) return FORMAT_DCX;
  return 0;
}

Status PageInputs::Add(const std::string& input) {
  if (IsStandardInput(input)) return AddStandardInput(input);
  std::string file, list;
  // Tried before the text is parsed as a plain name, so that a page list is not taken for part of
  // it.
  if (SplitSelector(input, &file, &list)) return AddDocument(input, file, list);
  DocName name;
  Status s = ParseDocName(input, &name);
  if (s.ok() && name.url) s = Status::Message("images are read from local files, not URLs");
  if (!s.ok()) return s;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(name.localPath.c_str(), "rb"));
  if (!f) return Status::Message("cannot be opened");
  uint8_t head[8] = {};
  const size_t n = std::fread(head, 1, sizeof(head), f.get());
  PageSource page;
  page.shown = input;
  page.image = name.localPath;
  // Kept in the entry so that OpenImage need not look at the bytes again.
  page.format = ImageFormatOfHead(head, n);
  switch (KindOfHead(head, n)) {
    case InputKind::Image:
      pages_.push_back(page);
      return Status::Ok();
    case InputKind::Tiff:
      return AddTiffPages(page, nullptr);
    case InputKind::Document:
      // An empty list asks AddDocument for every page.
      return AddDocument(input, input, std::string());
    case InputKind::Unknown:
      break;
  }
  return NotAnInput();
}

Status PageInputs::AddStandardInput(const std::string& input) {
  if (stdinTaken_) return Status::Message("can be given once");
  // Set before anything can fail: a second "-" is refused even if the first one came to nothing.
  stdinTaken_ = true;
  if (StdinIsTerminal()) return Status::Message("is a terminal; pipe an image or a document in, or give a file");
  std::unique_ptr<std::vector<uint8_t>> bytes(new std::vector<uint8_t>);
  Status s = SlurpStandardInput(bytes.get(), INT32_MAX);
  if (!s.ok()) return s;
  if (bytes->empty()) return Status::Message("is empty");
  PageSource page;
  page.shown = "standard input";
  // Points to the vector object itself, which stays put when its unique_ptr moves into
  // stdinImages_ below.
  page.bytes = bytes.get();
  page.format = ImageFormatOfHead(bytes->data(), bytes->size());
  const InputKind kind = KindOfHead(bytes->data(), bytes->size());
  if (kind == InputKind::Unknown) return NotAnInput();
  if (kind != InputKind::Document) {
    stdinImages_.push_back(std::move(bytes));
    if (kind == InputKind::Tiff) return AddTiffPages(page, stdinImages_.back().get());
    pages_.push_back(page);
    return Status::Ok();
  }
  // The stream reads straight out of `bytes`. Both are declared before `doc`, so on a failed open
  // the document is destroyed first.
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

// Every page of a TIFF, in order: `page` with each directory's number.
Status PageInputs::AddTiffPages(const PageSource& page, const std::vector<uint8_t>* bytes) {
  const FormatsTable* formats = nullptr;
  Status s = Formats(&formats);
  if (!s.ok()) return s;
  std::vector<int32_t> directories;
  s = bytes != nullptr ? formats->listTiffPages(page.image, bytes->data(), bytes->size(), &directories)
                       : formats->listTiffPages(page.image, nullptr, 0, &directories);
  if (!s.ok()) return s;
  // The copies share the file name or the buffer and differ in the directory number alone.
  for (int32_t p : directories) {
    pages_.push_back(page);
    pages_.back().page = p;
  }
  return Status::Ok();
}

// Every check comes before AddPages, so a refused document leaves the page list as it was.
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
    // Order and repeats are kept: "3,1-2" gives pages 3, 1, 2, and "2,2" gives page 2 twice.
    s = ParsePageList(list, doc->doc().PageCount(), &pages);
    if (!s.ok()) return s;
  }
  if (pages.empty()) return Status::Message("the document has no pages");
  AddPages(doc->doc(), shown, pages);
  // Moving the unique_ptr leaves the InputDocument in place, so the addresses AddPages has just
  // stored still hold.
  docs_.push_back(std::move(doc));
  return Status::Ok();
}

// Stores the address of `doc` in each entry: a caller passing its own document must keep it open
// until the pages are written.
void PageInputs::AddPages(const HostDoc& doc, const std::string& shown, const std::vector<int32_t>& pages) {
  for (int32_t n : pages) {
    PageSource page;
    page.shown = shown;
    page.doc = &doc;
    page.page = n;
    pages_.push_back(page);
  }
}

Status WriteSourcePage(const PageSource& source, const PageOptions& options, const HostDoc& doc, int32_t number,
                       uint32_t mode, bool* aboutInput, int32_t shownNumber) {
  *aboutInput = true;
  const std::string shown = std::to_string(shownNumber != 0 ? shownNumber : number);
  PageLayout layout;
  Status s;
  std::unique_ptr<RowSource> rows;
  if (source.doc != nullptr) {
    // With no kind asked for, the coded page is copied and neither planned nor sent through a
    // PageWriter here.
    if (options.kind == KindChoice::Auto) {
      CopyOptions copy;
      copy.xDpi = options.xDpi;
      copy.yDpi = options.yDpi;
      *aboutInput = false;
      return CopyPage(*source.doc, source.page, doc, number, mode, copy)
          .Within("page " + shown + " (" + source.shown + " page " + std::to_string(source.page) + ")");
    }
    std::unique_ptr<DocumentPageSource> page(new DocumentPageSource(*source.doc, source.page));
    s = page->Open();
    // Names the page of the input, not of the target, since *aboutInput is still true.
    if (!s.ok()) return s.Within("page " + std::to_string(source.page));
    rows = std::move(page);
  }
  // An image (or a page to convert) streams into the page, a batch of
  // rows at a time.
  if (!rows) s = OpenImage(source, &rows);
  // Has to come before PlanSource, which copies the resolution from the header into the layout.
  // xDpi alone decides whether both values are replaced.
  if (s.ok() && options.xDpi != 0) {
    rows->header().xDpi = options.xDpi;
    rows->header().yDpi = options.yDpi;
  }
  if (s.ok()) s = PlanSource(*rows, options.kind, &layout);
  if (!s.ok()) return s;
  // The target page is opened once the input has been opened and planned, so an unreadable image
  // does not touch it.
  PageWriter writer(doc);
  s = writer.Open(number, mode, layout);
  if (!s.ok()) {
    *aboutInput = false;
    return s.Within("page " + shown);
  }
  // A failure to read the rows is the input's, any other the document's.
  bool sourceFailed = false;
  s = WriteSourceRows(*rows, layout, &writer, &sourceFailed);
  *aboutInput = !s.ok() && sourceFailed;
  if (!s.ok()) return sourceFailed ? s : s.Within("page " + shown);
  // *aboutInput is false by now, so a failure to finish counts as the document's.
  s = writer.Finish();
  return s.Within("page " + shown);
}

Status CheckPageHeaders(const HostDoc& doc, int32_t pages) {
  const DriverModule::Table& t = doc.table();
  for (int32_t n = 1; n <= pages; ++n) {
    // Through the entry table alone: a page reader would also take in every
    // tag and colour, which the check does not need.
    PcxPage* page = nullptr;
    // Zero means success. Each page is closed before the next is opened.
    if (t.PageOpen(doc.get(), &page, n, PAGE_OPEN_READ | PAGE_KEEP_RESOLUTION) == 0) {
      t.PageClose(page);
      continue;
    }
    // The failing page is opened once more through PageReader for its fuller error; should that
    // succeed, a general message is returned, so the check still fails.
    PageReader reader(doc);
    Status s = reader.Open(n);
    return (s.ok() ? Status::Message("cannot be opened") : s).Within("page " + std::to_string(n));
  }
  return Status::Ok();
}
