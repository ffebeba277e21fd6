// Pages written checked against the pages they were made from: every output
// page decoded (PDF, TIFF, PNG, Netpbm, PCX, DCX) and compared with its
// source page rendered through the page's colours as export renders it, in
// the output's own form (bits, gray levels, colours), at its resolution
// and, for a PDF, at its size on paper. Pages are compared a batch at a
// time on several threads; one page of each side is held at a time per
// thread, whatever the page count.
//
// Native only, as the PDF and TIFF readers are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/host_doc.h"
#include "host/core/status.h"

// How one page came out.
struct VerifyLine {
  int32_t page = 0;    // the source's page number (output position beyond it)
  std::string status;  // "ok", "differs", "missing", "extra"
  std::string reason;  // why, for all but "ok"
  // What the output cannot show, for a page that matches as far as it can
  // tell ("rows repeated 2 times; b2.pbm holds no resolution, ...").
  std::string note;
};

struct VerifyReport {
  std::vector<VerifyLine> pages;
  bool ok() const {
    for (const VerifyLine& l : pages) {
      if (l.status != "ok") return false;
    }
    return true;
  }
};

// An output file and the name its kind is told by (its extension): the
// same for a file in place, the target's for a temporary not yet named.
struct VerifyOutput {
  std::string path;
  std::string name;
};

// Compares `pages` of `doc`, in order, with the pages of `outputs` taken
// one after another. A failure is an output file that cannot be opened
// (named in *about) or a source page that cannot be read (*about empty);
// pages that differ, and output pages that cannot be decoded, are in
// `report`.
Status VerifyPages(const DriverModule& driver, const HostDoc& doc, const std::vector<int32_t>& pages,
                   const std::vector<VerifyOutput>& outputs, VerifyReport* report, std::string* about);

// For export --verify: compares `outputs`, just written, with `pages` of
// `doc` (named `shown`); each page that differs is told on standard error
// as "qorpcx: OUTPUT: page 3: missing", and the failure says that the
// output is not written.
Status CheckWritten(const DriverModule& driver, const HostDoc& doc, const std::string& shown,
                    const std::vector<int32_t>& pages, const std::vector<VerifyOutput>& outputs);

// The report as text, one line a page that differs ("page 3: missing");
// notes go to standard error.
void PrintReport(const VerifyReport& report);
