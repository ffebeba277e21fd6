// The files of a batch and where their outputs go: a manifest (a path a
// line, or a JSON object a line with options of its own), or trees walked
// for documents and images; each output mirrors its input's place below
// the output directory.
#pragma once

#include <string>
#include <vector>

#include "host/core/batch_log.h"
#include "host/core/status.h"

// Whether `kind` is an output kind of a batch: pdf, pdf/a, tiff, png, dcx.
bool IsBatchKind(const std::string& kind);

// Where the output of `relative` (an input's path below its root, or as a
// manifest names it) goes below `outDir` for `kind`: the same path with
// the kind's extension in place of the input's. An absolute path is taken
// from its root; a path that climbs out with ".." is refused, as its
// output would land outside `outDir`.
Status MirroredOutput(const std::string& relative, const std::string& outDir, const std::string& kind,
                      std::string* output);

// Reads a manifest ("-": standard input). A line is a path, or an object
// {"input": PATH, "output": NAME, "to": KIND, "pages": LIST} where all but
// "input" may be left out; NAME is below `outDir` and ends as its kind
// does. Blank lines are skipped. A line that cannot be read fails the
// whole manifest, by its number; an output that cannot be placed is an
// error record of its file.
Status ReadManifest(const std::string& path, const std::string& kind, const std::string& outDir,
                    std::vector<BatchRecord>* items);

// Walks `root` (a directory, or one file) for PCX, DCX, TIFF and PNG files
// by their extension, in name order, without following links, and leaving
// out the tree below `skip` (the output directory, which may lie inside).
Status WalkInputs(const std::string& root, const std::string& kind, const std::string& outDir, const std::string& skip,
                  std::vector<BatchRecord>* items);
