// qorpcx import: images into a new PCX or DCX.
#include <string>

#include "host/app/cli.h"
#include "host/core/document_builder.h"
#include "host/core/page_inputs.h"

// Turns a list of image and document inputs into one new PCX or DCX. The import command reads its
// arguments, checks the output name, gathers the inputs' pages into a PageInputs and hands that to
// WriteNewDocument. That function feeds the pages one by one to a DocumentBuilder and commits only
// after the last has been added. Export uses the same function for its .pcx and .dcx outputs, so a
// change there affects both commands.
const char kImportUsage[] =
    "usage: qorpcx import IN... -o OUT [--kind KIND] [--dpi X[xY]]\n"
    "Writes PNG, JPEG, BMP or Netpbm images (P1-P6), every page of TIFF files and\n"
    "pages of PCX and DCX documents as the pages of a new document: a PCX (one\n"
    "page) or a DCX, by OUT's extension.\n"
    "OUT appears only when every page has been written. A DCX holds up to\n"
    "1048575 pages (and 2 GB).\n"
    "IN is an image, a document for all its pages, a document and a page list\n"
    "(scan.dcx:3-5, scan.dcx:1,4-), or \"-\" for an image or a document on\n"
    "standard input. Document pages are copied as they are coded, without\n"
    "decoding them, unless --kind asks for a kind.\n"
    "  -o OUT         the document to write (.pcx or .dcx)\n"
    "  --kind KIND    auto (default): the smallest kind that holds the image\n"
    "                 exactly, one of binary (1 bit, black and white), gray\n"
    "                 (8 bits), palette (8 bits, up to 256 colours) and rgb\n"
    "                 (24 bits); or that kind, converting; gray4 is 4-bit gray\n"
    "  --dpi X[xY]    resolution in dots per inch, for images that carry none\n"
    "                 (Netpbm) and over the one an image carries (default: the\n"
    "                 image's, else 300)\n"
    "Alpha is dropped. Gray pages of a DCX carry a gray palette behind their data.\n";

// Returns kExitOk, or the code of the first failure. It checks the name and format itself, since
// export calls it without the checks RunImport makes.
int WriteNewDocument(const DriverModule& driver, const PageInputs& inputs, const PageOptions& options,
                     const std::string& out, const char* command, const OutputCheck& check) {
  DocName target;
  Status s = ParseDocName(out, &target, NameUse::Write);
  if (!s.ok()) return Fail(out, s);
  const int32_t format = DocumentFormatOf(out);
  if (format == 0) return UsageError(command, "OUT must end in .pcx or .dcx");
  const std::vector<PageSource>& pages = inputs.pages();
  // The count must be exactly 1 for a PCX, so an empty list is refused just as two pages are.
  if (format == FORMAT_PCX && pages.size() != 1) {
    return UsageError(command, "a PCX holds one image; write several pages into a .dcx");
  }
  DocumentBuilder builder(driver.table());
  s = builder.Begin(target, out, format, pages.size());
  if (!s.ok()) return Fail(out, s);
  // Only the first letter of the command picks the label: "export" shows "exporting", any other
  // word "importing".
  Progress progress(command[0] == 'e' ? "exporting" : "importing", pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    progress.Step(i + 1);
    // Reset for each page, so that a failure names the input page only when AddPage blames it, and
    // the output otherwise.
    bool aboutInput = false;
    s = builder.AddPage(pages[i], options, &aboutInput);
    if (!s.ok()) return Fail(aboutInput ? pages[i].shown : out, s);
  }
  // Reached only with every page added; a failed commit or check is reported against the output.
  s = builder.Commit(check);
  return s.ok() ? kExitOk : Fail(out, s);
}

int RunImport(const DriverModule& driver, const Args& args) {
  Args inputs;
  std::string out, error;
  PageOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (TakeOperands(args, &i, &inputs)) {
    } else if (TakePageOption(args, &i, &options, &error)) {
    } else if (TakeOption(args, &i, "-o", &value, &error)) {
      out = value;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else {
      // A lone "-" lands here as an input: its size of 1 fails the test above, while "-x" is
      // refused.
      inputs.push_back(args[i]);
    }
    // Tested after each argument, so the first bad one is reported.
    if (!error.empty()) return UsageError("import", error);
  }
  if (inputs.empty()) return UsageError("import", "no input image given");
  if (out.empty()) return UsageError("import", "no output given (-o OUT)");

  // The output is checked before any input is read: standard input can be
  // read once.
  DocName target;
  Status s = ParseDocName(out, &target, NameUse::Write);
  if (!s.ok()) return Fail(out, s);
  if (DocumentFormatOf(out) == 0) return UsageError("import", "OUT must end in .pcx or .dcx");
  PageInputs pages(driver);
  for (const std::string& input : inputs) {
    s = pages.Add(input);
    if (!s.ok()) return Fail(IsStandardInput(input) ? "standard input" : input, s);
  }
  return WriteNewDocument(driver, pages, options, out, "import");
}
