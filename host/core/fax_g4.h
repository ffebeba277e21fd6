// A fax page coded as CCITT Group 4 through libtiff, for a writer that
// stores the coded data in a file of its own (the PDF writer's
// /CCITTFaxDecode images).
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/page_reader.h"
#include "host/core/sample_plan.h"
#include "host/core/status.h"

// The page open in `reader`, planned as Fax, coded as one CCITT Group 4
// strip (FillOrder 1, a set bit black) into `out`.
Status EncodeG4(PageReader& reader, const SamplePlan& plan, std::vector<uint8_t>* out);
