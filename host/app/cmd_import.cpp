// qorpcx import: images into a new PCX or DCX.
#include <cctype>
#include <string>

#include "host/app/cli.h"
#include "host/app/host_doc.h"
#include "host/app/journal.h"
#include "host/app/temp_path.h"

const char kImportUsage[] =
    "usage: qorpcx import IN... -o OUT [--kind KIND] [--dpi X[xY]]\n"
    "Writes PNG or Netpbm images (P1-P6) as the pages of a new document: a PCX\n"
    "(one image) or a DCX, by OUT's extension. OUT appears only when every page\n"
    "has been written.\n"
    "  -o OUT         the document to write (.pcx or .dcx)\n"
    "  --kind KIND    auto (default): the smallest kind that holds the image\n"
    "                 exactly, one of binary (1 bit, black and white), gray\n"
    "                 (8 bits), palette (8 bits, up to 256 colours) and rgb\n"
    "                 (24 bits); or that kind, converting; gray4 is 4-bit gray\n"
    "  --dpi X[xY]    resolution in dots per inch (default: the image's, else 300)\n"
    "Alpha is dropped. Gray pages of a DCX carry a gray palette behind their data.\n";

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
      inputs.push_back(args[i]);
    }
    if (!error.empty()) return UsageError("import", error);
  }
  if (inputs.empty()) return UsageError("import", "no input image given");
  if (out.empty()) return UsageError("import", "no output given (-o OUT)");

  DocName target;
  Status s = ParseDocName(out, &target, NameUse::Write);
  if (!s.ok()) return Fail(out, s);
  const std::string lower = [&] {
    std::string text = out;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  int32_t format = 0;
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".pcx") == 0) format = FORMAT_PCX;
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dcx") == 0) format = FORMAT_DCX;
  if (format == 0) return UsageError("import", "OUT must end in .pcx or .dcx");
  if (format == FORMAT_PCX && inputs.size() != 1) {
    return UsageError("import", "a PCX holds one image; write several into a .dcx");
  }

  // A document of that name may have been left by an edit in place that was
  // killed: its journal goes before the new file takes the name, rolled
  // back under the document's lock, so that it is never applied to the new
  // file.
  DocumentLock lock;
  if (lock.Acquire(target.localPath) == 0) s = RecoverDocument(target.localPath, out);
  if (!s.ok()) return Fail(out, s);
  RemoveStaleTemps(target.localPath);
  TempFile temp(target.localPath);
  s = temp.Create();
  DocName work;
  if (s.ok()) s = ParseDocName(temp.path(), &work);
  HostDoc doc(driver.table());
  if (s.ok()) s = doc.Create(work, format);
  if (!s.ok()) return Fail(out, s);
  Progress progress("importing", inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    progress.Step(i + 1);
    Image image;
    PageLayout layout;
    s = LoadPageImage(inputs[i], options, &image, &layout);
    if (!s.ok()) return Fail(inputs[i], s);
    s = WritePageImage(doc, image, layout, static_cast<int32_t>(i + 1), PAGE_OPEN_NEW);
    if (!s.ok()) return Fail(out, s.Within("page " + std::to_string(i + 1)));
  }
  s = doc.Close();
  if (!s.ok()) return Fail(out, s.Within("finishing the document"));
  s = temp.Commit();
  return s.ok() ? kExitOk : Fail(out, s);
}
