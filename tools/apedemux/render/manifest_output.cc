/*
 * Words the findings, the summary and the problems of a manifest run, as lines of text and as
 * JSON. Both forms of a finding share FindingWords, so the JSON message is the text line without
 * the file's name and line end. Times arrive as signed nanoseconds since 1970 and pass through
 * CivilOf, which does the calendar arithmetic itself in UTC, so no time zone setting plays a part.
 * Findings and the summary are handed back to the caller, whereas a problem is written straight to
 * standard error.
 */
#include "tools/apedemux/render/manifest_output.h"

#include <cstdio>

#include "tools/apedemux/render/failure_output.h"
#include "tools/apedemux/render/numbers.h"
#include "tools/apedemux/render/shown_name.h"
#include "tools/apedemux/render/standard_output.h"
#include "tools/apedemux/render/verify_output.h"

namespace {

struct Civil {
  int64_t year;
  unsigned month, day, hour, minute, second;
};

// The proleptic Gregorian date of |ns| since 1970-01-01, UTC.
Civil CivilOf(int64_t ns) {
  int64_t s = ns / 1000000000;
  // Integer division truncates toward zero, so a negative time with a fraction needs one second
  // less to be rounded down: -1 ns belongs to second -1, not 0.
  if (ns % 1000000000 < 0) --s;
  int64_t days = s / 86400;
  int64_t rest = s % 86400;
  // The same rounding down for days: second -1 becomes day -1 with 86399 seconds left, which is
  // 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // From here days count from 0000-03-01. A year that begins in March has its leap day at the end,
  // so one formula gives the month lengths. An era is 400 years, or 146097 days.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01, z is 719468, era 4 and doe
  // 135080, which gives yoe 369 and doy 306.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // |mp| counts months from March as 0. A doy of 306 gives mp 10, so day 1 of month 1. January and
  // February belong to the next calendar year, hence the 1 added below: 369 + 1600 + 1 is 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day, static_cast<unsigned>(rest / 3600),
          static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};
}

const char* ChangeKey(ManifestChange c) {
  switch (c) {
    case ManifestChange::kNew: return "new";
    case ManifestChange::kChanged: return "changed";
    case ManifestChange::kSilentlyChanged: return "silentlyChanged";
    case ManifestChange::kMoved: return "moved";
    case ManifestChange::kMissing: return "missing";
  }
  return "new";
}

// The line's words after the file's name.
std::string FindingWords(const ManifestFinding& f) {
  // whenNs is the file's modification time for kChanged, but the time of the last check for
  // kSilentlyChanged and kMissing, so ManifestFindingJson puts it under different members.
  switch (f.change) {
    case ManifestChange::kNew: return "new";
    case ManifestChange::kChanged: return "changed on " + DateOf(f.whenNs);
    case ManifestChange::kSilentlyChanged:
      return "DAMAGED: its bytes changed since " + DateOf(f.whenNs) + " though its modification time did not";
    case ManifestChange::kMoved: return "moved from " + ShownName(f.movedFrom);
    case ManifestChange::kMissing:
      // Without a verdict there is no check to date, and the lines below dereference lastVerdict.
      if (!f.lastVerdict) return "MISSING: found but never read, gone since";
      return std::string("MISSING: checked ") + VerdictText(*f.lastVerdict) + " on " + DateOf(f.whenNs) +
             ", gone since";
  }
  return "";
}

}  // namespace

std::string DateOf(int64_t ns) {
  const Civil c = CivilOf(ns);
  char text[32];
  // Nanoseconds in 64 bits reach from the year 1677 to 2262, so the text has 10 characters and
  // fits.
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return text;
}

std::string DateTimeOf(int64_t ns) {
  const Civil c = CivilOf(ns);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return text;
}

std::string ManifestFindingLine(const ManifestFinding& f) { return ShownName(f.file) + ": " + FindingWords(f) + "\n"; }

Json ManifestFindingJson(const ManifestFinding& f) {
  Json j;
  j["file"] = f.file;
  if (!IsUtf8(f.file)) j["fileHex"] = HexBytes(reinterpret_cast<const uint8_t*>(f.file.data()), f.file.size(), "");
  j["change"] = ChangeKey(f.change);
  j["message"] = FindingWords(f);
  if (f.change == ManifestChange::kMoved) j["movedFrom"] = f.movedFrom;
  if (f.change == ManifestChange::kChanged) j["modified"] = DateTimeOf(f.whenNs);
  if (f.change == ManifestChange::kSilentlyChanged || f.change == ManifestChange::kMissing) {
    // A time of 0 stands for no check at all, so it becomes null and not a date in 1970.
    j["lastChecked"] = f.whenNs != 0 ? Json(DateTimeOf(f.whenNs)) : Json(nullptr);
  }
  if (f.change == ManifestChange::kMissing) j["lastVerdict"] = f.lastVerdict ? Json(VerdictKey(*f.lastVerdict)) : Json();
  j["ok"] = !NeedsAttention(f.change);
  return j;
}

std::string ManifestSummaryLine(const ManifestSummary& s) {
  std::string text = "verify: manifest: " + std::to_string(s.added) + " new, " + std::to_string(s.changed) +
                     " changed, " + std::to_string(s.silentlyChanged) + " changed silently, " +
                     std::to_string(s.moved) + " moved, " + std::to_string(s.missing) + " missing, " +
                     std::to_string(s.left) + " left for a later run; ";
  if (s.oldestCheckNs) {
    text += "the oldest check that remains is of " + DateOf(*s.oldestCheckNs);
  } else {
    text += "no file read yet";
  }
  // Added only beside an oldest check; without one, "no file read yet" has already said it.
  if (s.neverChecked && s.oldestCheckNs) text += ", and some were never read";
  return text + "\n";
}

// Adds to the members the object already has. All of these are set on each call, with null for an
// oldest check that does not exist.
void AddManifestSummary(const ManifestSummary& s, Json* summary) {
  Json& j = *summary;
  j["new"] = s.added;
  j["changed"] = s.changed;
  j["silentlyChanged"] = s.silentlyChanged;
  j["moved"] = s.moved;
  j["missing"] = s.missing;
  j["leftForLater"] = s.left;
  j["oldestCheck"] = s.oldestCheckNs ? Json(DateTimeOf(*s.oldestCheckNs)) : Json(nullptr);
  j["neverChecked"] = s.neverChecked;
}

namespace {

const char* FaultWords(ManifestFaultCode code) {
  switch (code) {
    case ManifestFaultCode::kVersion: return "not a manifest of apedemux (its first line is not \"apedemux-manifest 1\")";
    case ManifestFaultCode::kFields: return "a line needs six fields: HASH SIZE MODIFIED VERDICT CHECKED PATH";
    case ManifestFaultCode::kHash: return "the hash is not 32 hex digits nor -";
    case ManifestFaultCode::kNumber: return "a size or a time is not a whole decimal number";
    case ManifestFaultCode::kVerdict: return "an unknown verdict";
    case ManifestFaultCode::kName: return "the path is empty or holds a bad escape";
    case ManifestFaultCode::kDuplicate: return "the path of an earlier line again";
  }
  return "";
}

}  // namespace

// Which fields of the problem are read depends on its code: |fault| for a manifest that does not
// parse, |error| for a lock, read or save that failed, |path| and |forget| for kUnknownPath.
void ReportManifestProblem(const ManifestProblem& p) {
  const std::string shown = ShownName(p.file);
  std::string line;
  switch (p.code) {
    case ManifestProblem::Code::kInUse:
      line = shown + ": in use by another run (its lock " + shown + ".lock is held)";
      break;
    case ManifestProblem::Code::kCannotLock: line = shown + ".lock: cannot lock: " + ErrorNumberText(p.error); break;
    case ManifestProblem::Code::kDoesNotParse:
      line = shown + ":" + std::to_string(p.fault.line) + ": " + FaultWords(p.fault.code) +
             "; the manifest is left as it is";
      break;
    case ManifestProblem::Code::kCannotRead: line = shown + ": cannot read the manifest: " + ErrorNumberText(p.error); break;
    case ManifestProblem::Code::kUnknownPath:
      line = ShownName(p.path) + ": not in the manifest " + shown + ", nothing to " + (p.forget ? "forget" : "accept") +
             "; nothing checked, the manifest left as it is";
      break;
    case ManifestProblem::Code::kNotAManifest:
      line = shown + ": no longer a manifest of apedemux; left as it is, nothing saved";
      break;
    case ManifestProblem::Code::kCannotSave:
      line = shown + ": cannot save the manifest: " + ErrorNumberText(p.error) + "; the one before stands";
      break;
  }
  EmitError("apedemux: " + line + "\n");
}
