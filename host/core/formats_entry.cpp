// The entry of the formats module: its table over the TIFF, PDF and JPEG
// code of the core.
#include "host/core/formats_module.h"
#include "host/core/jpeg_source.h"
#include "host/core/pdf_write.h"
#include "host/core/tiff_source.h"
#include "host/core/tiff_write.h"

namespace {

Status ListTiffPages(const std::string& path, const uint8_t* bytes, size_t n, std::vector<int32_t>* directories) {
  return bytes != nullptr ? TiffPageSource::ListPagesOfBytes(bytes, n, directories)
                          : TiffPageSource::ListPages(path, directories);
}

Status OpenTiffPage(const std::string& path, const uint8_t* bytes, size_t n, int32_t index,
                    std::unique_ptr<RowSource>* source) {
  std::unique_ptr<TiffPageSource> tiff(new TiffPageSource);
  Status s = bytes != nullptr ? tiff->OpenBytes(bytes, n, index) : tiff->Open(path, index);
  *source = std::move(tiff);
  return s;
}

Status OpenJpeg(const std::string& path, const uint8_t* bytes, size_t n, std::unique_ptr<RowSource>* source) {
  std::unique_ptr<JpegSource> jpeg(new JpegSource);
  Status s = bytes != nullptr ? jpeg->OpenBytes(bytes, n) : jpeg->OpenFile(path);
  *source = std::move(jpeg);
  return s;
}

Status WritePdfWith(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                    const PdfOptions& options, bool* aboutOutput, const OutputCheck& check) {
  return WritePdf(doc, pages, path, options, aboutOutput, check);
}

Status WriteTiffWith(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput,
                     const OutputCheck& check) {
  return WriteTiff(doc, pages, path, aboutOutput, check);
}

const FormatsTable kTable = {
    kFormatsTableVersion,  // version
    sizeof(FormatsTable),  // size
    QORPCX_FORMATS_BUILD,  // build
    WriteTiffWith,         // writeTiff
    WritePdfWith,          // writePdf
    VerifyPages,           // verifyPages
    PrintReport,           // printReport
    LooksLikeTiff,         // looksLikeTiff
    LooksLikeJpeg,         // looksLikeJpeg
    ListTiffPages,         // listTiffPages
    OpenTiffPage,          // openTiffPage
    OpenJpeg,              // openJpeg
};

}  // namespace

// Null for a caller of another version: it must not read a table laid out
// otherwise than it expects.
extern "C" __attribute__((visibility("default"))) const FormatsTable* QorFormatsModule(uint32_t version) {
  return version == kFormatsTableVersion ? &kTable : nullptr;
}
