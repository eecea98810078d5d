// The words and JSON of what verify --manifest found (result/manifest_finding.h):
// each finding's line, its JSON entry, the summary's words and fields.
#ifndef TOOLS_APEDEMUX_RENDER_MANIFEST_OUTPUT_H
#define TOOLS_APEDEMUX_RENDER_MANIFEST_OUTPUT_H

#include <cstdint>
#include <string>

#include "tools/apedemux/render/json_document.h"
#include "tools/apedemux/result/manifest_finding.h"
#include "tools/apedemux/result/manifest_problem.h"

// The day of |ns| since the epoch, UTC: "2026-12-24".
std::string DateOf(int64_t ns);
// "2026-12-24T08:15:00Z".
std::string DateTimeOf(int64_t ns);

// "FILE: new", "FILE: MISSING: checked ok on DATE, gone since", ... with its
// line end.
std::string ManifestFindingLine(const ManifestFinding& f);
Json ManifestFindingJson(const ManifestFinding& f);
// The summary's line of the manifest, after verify's own.
std::string ManifestSummaryLine(const ManifestSummary& s);
// Its fields, added to verify's summary object.
void AddManifestSummary(const ManifestSummary& s, Json* summary);

// "apedemux: FILE: in use by another run (...)": one line on standard error.
void ReportManifestProblem(const ManifestProblem& problem);

#endif  // TOOLS_APEDEMUX_RENDER_MANIFEST_OUTPUT_H
