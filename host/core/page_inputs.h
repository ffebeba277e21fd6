// The inputs of import, add and replace: images, and PCX or DCX documents
// whose pages are copied as they are coded. "doc.dcx" stands for all its
// pages, "doc.dcx:3-5" for those of the page list (as --pages takes it),
// "-" for an image or a document on standard input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/input_document.h"
#include "host/core/memory_file.h"
#include "host/core/page_plan.h"

// What an image input was found to be when it was added, so that writing
// its page opens it once more only.
enum class ImageFormat { Unknown, Png, Pnm, Tiff, Jpeg, Bmp };

// One page to write: an image file, or a page of an open document.
struct PageSource {
  std::string shown;                            // the input as given, for messages
  std::string image;                            // a local image file; empty for a document page
  ImageFormat format = ImageFormat::Unknown;    // Unknown: looked at when it is opened
  const std::vector<uint8_t>* bytes = nullptr;  // an image read from standard input
  const HostDoc* doc = nullptr;
  int32_t page = 0;
};

class PageInputs {
 public:
  explicit PageInputs(const DriverModule& driver) : driver_(driver) {}
  PageInputs(const PageInputs&) = delete;
  PageInputs& operator=(const PageInputs&) = delete;

  // Adds the pages `input` names; documents are opened and stay open while
  // this object lives. The failure is about `input`.
  Status Add(const std::string& input);
  // Adds pages of an open document (export uses it).
  void AddPages(const HostDoc& doc, const std::string& shown, const std::vector<int32_t>& pages);

  const std::vector<PageSource>& pages() const { return pages_; }

 private:
  Status AddStandardInput(const std::string& input);
  Status AddTiffPages(const PageSource& page, const std::vector<uint8_t>* bytes);
  Status AddDocument(const std::string& shown, const std::string& file, const std::string& list);

  const DriverModule& driver_;
  std::vector<std::unique_ptr<InputDocument>> docs_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> stdinImages_;
  std::vector<PageSource> pages_;
  bool stdinTaken_ = false;
};

// Writes `source` as page `number` of `doc`, opened with `mode`. A document
// page is copied as coded unless --kind asks for a kind (it is then decoded
// and planned like an image); --dpi sets the resolution either way. The
// failure says which input, or which page of `doc`, it is about: *aboutInput
// tells. Messages name the page `shownNumber` where it is not 0.
Status WriteSourcePage(const PageSource& source, const PageOptions& options, const HostDoc& doc, int32_t number,
                       uint32_t mode, bool* aboutInput, int32_t shownNumber = 0);

// Opens every page of `doc`, pages 1 to `pages`, for its header, as the
// check of a document just written; the first that fails is told as
// PageReader tells it.
Status CheckPageHeaders(const HostDoc& doc, int32_t pages);

// FORMAT_PCX or FORMAT_DCX by a name's extension, 0 for neither.
int32_t DocumentFormatOf(const std::string& name);
