#include "tools/apedemux/check/manifest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/apedemux/platform/paths.h"

namespace {

constexpr const char* kVerdictWords[] = {"cannotRead", "cannotCheck", "damaged", "notApe", "notTaken", "noMd5", "ok"};
constexpr Verdict kVerdicts[] = {Verdict::kCannotRead, Verdict::kCannotCheck, Verdict::kDamaged, Verdict::kNotApe,
                                 Verdict::kNotTaken,   Verdict::kNoMd5,       Verdict::kOk};

const char* VerdictWord(std::optional<Verdict> v) {
  if (!v) return "-";
  for (size_t i = 0; i < std::size(kVerdicts); ++i) {
    if (kVerdicts[i] == *v) return kVerdictWords[i];
  }
  return "-";
}

// The length of the valid UTF-8 sequence at |s|[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
  }
  const uint8_t d = b(i + 1);
  if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0) || (c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) {
    return 0;
  }
  return n;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decimal(const char* from, const char* to, uint64_t* out) {
  if (from == to || to - from > 19) return false;
  uint64_t v = 0;
  for (const char* p = from; p < to; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

void AppendDecimal(std::string* out, uint64_t v) {
  char digits[24];
  size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out->append(digits + n, sizeof digits - n);
}

// Whether byte |c| stands for itself in a line of the manifest, alone.
bool PlainByte(uint8_t c) { return c >= 0x20 && c < 0x7f && c != '\\'; }

// The bytes of the escaped name |from|..|to| in |*out|; false for a bad
// escape or a control byte.
bool UnescapedInto(const char* from, const char* to, std::string* out) {
  out->clear();
  out->reserve(static_cast<size_t>(to - from));
  for (const char* p = from; p < to; ++p) {
    const char* plain = p;
    while (plain < to && *plain != '\\' && static_cast<uint8_t>(*plain) >= 0x20) ++plain;
    out->append(p, plain);
    p = plain;
    if (p == to) break;
    if (*p != '\\' || ++p == to) return false;
    switch (*p) {
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case 'x': {
        const int hi = to - p > 2 ? HexDigit(p[1]) : -1;
        const int lo = hi >= 0 ? HexDigit(p[2]) : -1;
        if (lo < 0) return false;
        out->push_back(static_cast<char>(hi << 4 | lo));
        p += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

// One line's fields after the version line; false with the fault's code.
bool ParseRecord(const char* p, const char* end, ManifestRecord* r, ManifestFaultCode* code) {
  const char* field[5];
  const char* fieldEnd[5];
  for (int i = 0; i < 5; ++i) {
    const char* space = static_cast<const char*>(std::memchr(p, ' ', static_cast<size_t>(end - p)));
    if (space == nullptr) {
      *code = ManifestFaultCode::kFields;
      return false;
    }
    field[i] = p;
    fieldEnd[i] = space;
    p = space + 1;
  }
  if (fieldEnd[0] - field[0] == 1 && field[0][0] == '-') {
    r->hash.reset();
  } else if (fieldEnd[0] - field[0] == 32) {
    std::array<uint8_t, 16> h{};
    for (size_t i = 0; i < 16; ++i) {
      const int hi = HexDigit(field[0][2 * i]), lo = HexDigit(field[0][2 * i + 1]);
      if (hi < 0 || lo < 0) {
        *code = ManifestFaultCode::kHash;
        return false;
      }
      h[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    r->hash = h;
  } else {
    *code = ManifestFaultCode::kHash;
    return false;
  }
  uint64_t modified = 0, checked = 0;
  if (!Decimal(field[1], fieldEnd[1], &r->size) || !Decimal(field[2], fieldEnd[2], &modified) ||
      !Decimal(field[4], fieldEnd[4], &checked)) {
    *code = ManifestFaultCode::kNumber;
    return false;
  }
  r->modifiedNs = static_cast<int64_t>(modified);
  r->checkedNs = static_cast<int64_t>(checked);
  const std::string_view word(field[3], static_cast<size_t>(fieldEnd[3] - field[3]));
  r->verdict.reset();
  bool known = word == "-";
  for (size_t i = 0; i < std::size(kVerdicts) && !known; ++i) {
    if (word == kVerdictWords[i]) {
      r->verdict = kVerdicts[i];
      known = true;
    }
  }
  if (!known) {
    *code = ManifestFaultCode::kVerdict;
    return false;
  }
  if (p == end || !UnescapedInto(p, end, &r->path)) {
    *code = ManifestFaultCode::kName;
    return false;
  }
  return true;
}

}  // namespace

std::string EscapedName(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  AppendEscapedName(&out, name);
  return out;
}

void AppendEscapedName(std::string* to, const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string& out = *to;
  for (size_t i = 0; i < name.size();) {
    // A run of printable ASCII bytes at once.
    size_t plain = i;
    while (plain < name.size() && PlainByte(static_cast<uint8_t>(name[plain]))) ++plain;
    if (plain != i) {
      out.append(name, i, plain - i);
      i = plain;
      continue;
    }
    const uint8_t c = static_cast<uint8_t>(name[i]);
    const size_t n = Utf8Length(name, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (n == 0 || c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.append(name, i, n);
      i += n;
      continue;
    }
    ++i;
  }
}

std::optional<std::string> UnescapedName(const std::string& text) {
  std::string out;
  if (!UnescapedInto(text.data(), text.data() + text.size(), &out)) return std::nullopt;
  return out;
}

bool IsManifestText(const std::string& text) {
  const size_t n = std::strlen(kManifestVersionLine);
  return text.compare(0, n, kManifestVersionLine) == 0 && text.size() > n && text[n] == '\n';
}

bool ManifestReader::Fail(ManifestFaultCode code) {
  failed_ = true;
  fault_.code = code;
  fault_.line = line_;
  records_ = std::vector<ManifestRecord>();
  return false;
}

// Line |line_| (from 1): the version line, then a record.
bool ManifestReader::Line(const char* p, const char* end) {
  if (line_ == 1) {
    const size_t n = std::strlen(kManifestVersionLine);
    if (static_cast<size_t>(end - p) != n || std::memcmp(p, kManifestVersionLine, n) != 0) {
      return Fail(ManifestFaultCode::kVersion);
    }
    return true;
  }
  ManifestRecord r;
  ManifestFaultCode code = ManifestFaultCode::kFields;
  if (!ParseRecord(p, end, &r, &code)) return Fail(code);
  if (!records_.empty() && !(records_.back().path < r.path)) sorted_ = false;
  records_.push_back(std::move(r));
  return true;
}

bool ManifestReader::Feed(const char* bytes, size_t n) {
  const char* p = bytes;
  const char* end = bytes + n;
  while (!failed_ && p < end) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (eol == nullptr) {
      carry_.append(p, end);
      break;
    }
    ++line_;
    if (carry_.empty()) {
      Line(p, eol);
    } else {
      carry_.append(p, eol);
      Line(carry_.data(), carry_.data() + carry_.size());
      carry_.clear();
    }
    p = eol + 1;
  }
  return !failed_;
}

std::optional<std::vector<ManifestRecord>> ManifestReader::Finish(ManifestFault* fault) {
  // A last line without its line end is a line all the same; the version
  // line needs its own.
  if (!failed_ && !carry_.empty()) {
    ++line_;
    if (line_ == 1) {
      Fail(ManifestFaultCode::kVersion);
    } else {
      Line(carry_.data(), carry_.data() + carry_.size());
    }
  }
  if (!failed_ && line_ == 0) {
    line_ = 1;
    Fail(ManifestFaultCode::kVersion);
  }
  if (failed_) {
    *fault = fault_;
    return std::nullopt;
  }
  std::vector<ManifestRecord> records = std::move(records_);
  // Line k + 2 holds records[k] as read; the order kept is by path.
  std::vector<uint32_t> order(sorted_ ? 0 : records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return records[a].path < records[b].path; });
  const auto at = [&](size_t i) { return sorted_ ? i : order[i]; };
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[at(i)].path == records[at(i - 1)].path) {
      fault->code = ManifestFaultCode::kDuplicate;
      fault->line = std::max(at(i), at(i - 1)) + uint64_t{2};
      return std::nullopt;
    }
  }
  if (!sorted_) {
    std::vector<ManifestRecord> byPath;
    byPath.reserve(records.size());
    for (uint32_t i : order) byPath.push_back(std::move(records[i]));
    records.swap(byPath);
  }
  return records;
}

std::optional<std::vector<ManifestRecord>> ParseManifest(const std::string& text, ManifestFault* fault) {
  ManifestReader reader;
  reader.Feed(text.data(), text.size());
  return reader.Finish(fault);
}

namespace {

// One record's line, appended to |out|.
void AppendLine(std::string* out, const ManifestRecord& r) {
  static const char kHex[] = "0123456789abcdef";
  if (r.hash) {
    char hex[32];
    for (size_t i = 0; i < 16; ++i) {
      hex[2 * i] = kHex[(*r.hash)[i] >> 4];
      hex[2 * i + 1] = kHex[(*r.hash)[i] & 15];
    }
    out->append(hex, sizeof hex);
  } else {
    out->push_back('-');
  }
  out->push_back(' ');
  AppendDecimal(out, r.size);
  out->push_back(' ');
  AppendDecimal(out, static_cast<uint64_t>(std::max<int64_t>(r.modifiedNs, 0)));
  out->push_back(' ');
  *out += VerdictWord(r.verdict);
  out->push_back(' ');
  AppendDecimal(out, static_cast<uint64_t>(std::max<int64_t>(r.checkedNs, 0)));
  out->push_back(' ');
  AppendEscapedName(out, r.path);
  out->push_back('\n');
}

}  // namespace

bool WriteManifest(const std::vector<ManifestRecord>& records,
                   const std::function<bool(const char* bytes, size_t n)>& sink) {
  std::string piece;
  piece.reserve(kManifestPieceBytes + 4096);
  piece += kManifestVersionLine;
  piece += '\n';
  for (const ManifestRecord& r : records) {
    AppendLine(&piece, r);
    if (piece.size() >= kManifestPieceBytes) {
      if (!sink(piece.data(), piece.size())) return false;
      piece.clear();
    }
  }
  return piece.empty() || sink(piece.data(), piece.size());
}

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ReadBudget::ReadBudget(std::optional<double> seconds) : seconds_(seconds), startNs_(SteadyNs()) {
  if (const char* step = std::getenv("APEDEMUX_TEST_SECONDS_PER_FILE")) perFile_ = std::atof(step);
}

bool ReadBudget::MayStart() {
  if (!seconds_) return true;
  const uint64_t before = started_.load();
  const double spent =
      perFile_ > 0 ? perFile_ * static_cast<double>(before) : static_cast<double>(SteadyNs() - startNs_) / 1e9;
  if (spent >= *seconds_) return false;
  started_.fetch_add(1);
  return true;
}

namespace {

// |key| as the system compares names: its ASCII letters folded to lower
// case where names differ not by case (NamesIgnoreCase), else as it is.
std::string Folded(const std::string& key) {
  if (!NamesIgnoreCase()) return key;
  std::string folded = key;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// |path| relative to |base|, both absolute and normal, their names compared
// as the system compares them.
std::filesystem::path RelativeTo(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (!NamesIgnoreCase()) return path.lexically_relative(base);
  auto p = path.begin();
  auto b = base.begin();
  for (; p != path.end() && b != base.end(); ++p, ++b) {
    if (Folded(Utf8FromPath(*p)) != Folded(Utf8FromPath(*b))) break;
  }
  // Another drive or share: no relative path, as lexically_relative says.
  if (b == base.begin()) return {};
  std::filesystem::path relative;
  for (; b != base.end(); ++b) {
    if (!b->empty()) relative /= "..";
  }
  for (; p != path.end(); ++p) relative /= *p;
  return relative.empty() ? std::filesystem::path(".") : relative;
}

}  // namespace

ManifestRun::ManifestRun(std::vector<ManifestRecord> records, const std::string& folder, int64_t nowNs,
                         const std::vector<std::string>& forget, const std::vector<std::string>& accept)
    : records_(std::move(records)), folder_(folder), now_(nowNs) {
  std::error_code ignored;
  cwd_ = std::filesystem::current_path(ignored);
  folderAbsolute_ = std::filesystem::absolute(PathFromUtf8(folder.empty() ? "." : folder), ignored).lexically_normal();
  sorted_ = records_.size();
  std::set<std::string> dropped;
  for (const std::string& f : forget) {
    if (Find(KeyOf(f)) == nullptr) unknownForget_.push_back(f);
    dropped.insert(Folded(KeyOf(f)));
  }
  for (const std::string& a : accept) {
    if (Find(KeyOf(a)) == nullptr) unknownAccept_.push_back(a);
    accept_.insert(Folded(KeyOf(a)));
  }
  if (!dropped.empty()) {
    recorded_ = true;
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const ManifestRecord& r) { return dropped.count(Folded(r.path)) != 0; }),
                   records_.end());
    sorted_ = records_.size();
    folded_.clear();
  }
}

namespace {

// Whether |key|, a path relative to the manifest's folder, lies in that
// folder or under it: then a name joined to it is the key of the path
// joined, whatever the system's rules.
bool KeyInsideFolder(const std::string& key) {
  return !key.empty() && key[0] != '/' && key != ".." && key.compare(0, 3, "../") != 0;
}

}  // namespace

// The path relative to the manifest's folder, "/" between its names. A
// path whose last name is a plain one (no "." nor ".."), in a folder that
// is the manifest's or lies under it, is that folder's key and the name:
// what KeyBySystem gives it, the folder's key made once for the names of a
// folder that come one after another (as the walk gives them).
std::string ManifestRun::KeyOf(const std::string& walkPath) {
  std::string key;
  KeyInto(walkPath, &key);
  return key;
}

void ManifestRun::KeyInto(const std::string& walkPath, std::string* key) {
  const size_t cut = BackslashMayBeInName() ? walkPath.rfind('/') : walkPath.find_last_of("/\\");
  const char* name = walkPath.c_str() + (cut == std::string::npos ? 0 : cut + 1);
  if (cut == std::string::npos || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    *key = KeyBySystem(walkPath);
    return;
  }
  // The folder with its separator (on Windows "C:" alone is the drive's
  // folder of the moment, not its root).
  if (lastFolder_.size() != cut + 1 || walkPath.compare(0, cut + 1, lastFolder_) != 0) {
    lastFolder_.assign(walkPath, 0, cut + 1);
    lastFolderKey_ = KeyBySystem(lastFolder_);
  }
  if (!KeyInsideFolder(lastFolderKey_)) {
    *key = KeyBySystem(walkPath);
  } else if (lastFolderKey_ == ".") {
    key->assign(name);
  } else {
    key->assign(lastFolderKey_);
    *key += '/';
    key->append(name);
  }
}

// The path relative to the manifest's folder by the system's rules: made
// absolute and normal, then relative.
std::string ManifestRun::KeyBySystem(const std::string& walkPath) const {
  std::error_code ignored;
  // A plain relative path is joined to the folder the run started in,
  // asked once: the system is asked again only for a path of another form
  // (a drive-relative one on Windows).
  const std::filesystem::path given = PathFromUtf8(walkPath);
  const std::filesystem::path absolute =
      (given.has_root_name() || given.has_root_directory() ? std::filesystem::absolute(given, ignored) : cwd_ / given)
          .lexically_normal();
  std::string key = Utf8FromPath(RelativeTo(absolute, folderAbsolute_));
  if (!BackslashMayBeInName()) std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string ManifestRun::Shown(const std::string& key) const {
  if (folder_.empty()) return key;
  std::string name = key;
  if (!BackslashMayBeInName()) std::replace(name.begin(), name.end(), '/', '\\');
  return JoinedPath(folder_, name);
}

ManifestRecord* ManifestRun::Find(const std::string& key) {
  const auto end = records_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  const auto it = std::lower_bound(records_.begin(), end, key,
                                   [](const ManifestRecord& r, const std::string& k) { return r.path < k; });
  if (it != end && it->path == key) return &*it;
  const auto added = added_.find(key);
  if (added != added_.end()) return &records_[added->second];
  if (!NamesIgnoreCase()) return nullptr;
  if (folded_.empty()) {
    for (size_t i = 0; i < sorted_; ++i) folded_.emplace(Folded(records_[i].path), i);
  }
  const auto folded = folded_.find(Folded(key));
  return folded != folded_.end() ? &records_[folded->second] : nullptr;
}

// The walk gives the paths of a folder in the order of the records, by
// and large: the record after the last one found is tried first.
ManifestRecord* ManifestRun::FindAfter(const std::string& key, size_t* hint) {
  if (*hint < sorted_ && records_[*hint].path == key) {
    return &records_[(*hint)++];
  }
  ManifestRecord* r = Find(key);
  const size_t at = r != nullptr ? static_cast<size_t>(r - records_.data()) : sorted_;
  if (at < sorted_) *hint = at + 1;
  return r;
}

bool ManifestRun::InScope(const std::string& path) const {
  const std::string key = Folded(path);
  for (const std::string& root : roots_) {
    if (root == "." || key == root) return true;
    if (key.size() > root.size() && key.compare(0, root.size(), root) == 0 && key[root.size()] == '/') return true;
  }
  return false;
}

std::vector<size_t> ManifestRun::Plan(const std::vector<std::string>& paths, const std::vector<WalkEntry>& entries,
                                      bool rolling) {
  for (const std::string& p : paths) roots_.push_back(Folded(KeyBySystem(p)));
  seen_.assign(sorted_, false);
  std::vector<int64_t> lastRead(entries.size(), 0);
  // The key is kept only where no record was found: Take makes one of it.
  std::vector<Planned> found(entries.size(), Planned{std::string(), kNone});
  size_t hint = 0;
  std::string key;
  for (size_t i = 0; i < entries.size(); ++i) {
    KeyInto(entries[i].path, &key);
    ManifestRecord* r = entries[i].kind == WalkKind::kFile ? FindAfter(key, &hint) : nullptr;
    if (r == nullptr) {
      found[i].key = key;
      continue;
    }
    found[i].record = static_cast<size_t>(r - records_.data());
    seen_[found[i].record] = true;
    lastRead[i] = r->hash ? r->checkedNs : 0;
  }
  for (size_t i = 0; i < sorted_; ++i) {
    const ManifestRecord& r = records_[i];
    if (!seen_[i] && r.hash && InScope(r.path)) {
      unseenByHash_.emplace(std::string(r.hash->begin(), r.hash->end()), i);
    }
  }
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (rolling) {
    // What the walk could not examine first (it costs nothing), then by the
    // last read, never read first; ties in walk order.
    const auto rank = [&](size_t i) { return entries[i].kind == WalkKind::kFile ? lastRead[i] : -1; };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
  }
  if (!rolling) {
    planned_ = std::move(found);
    return order;
  }
  planned_.clear();
  planned_.reserve(order.size());
  for (size_t i : order) planned_.push_back(std::move(found[i]));
  return order;
}

namespace {

// The record as the check found the file: read whole, or not.
void Record(ManifestRecord* rec, const VerifyResult& r, int64_t now) {
  rec->verdict = r.verdict;
  rec->size = r.fileBytes;
  if (!r.wholeHash) return;
  rec->hash = r.wholeHash;
  rec->modifiedNs = *r.modifiedNs;
  rec->checkedNs = now;
}

// Whether the check found nothing with the file's name: a path named that
// is not there (a file found in a folder and gone before its check is the
// same).
bool NothingThere(const VerifyResult& r) {
  if (r.verdict != Verdict::kCannotRead) return false;
  for (const VerifyProblem& p : r.problems) {
    if (p.code == VerifyProblemCode::kOpen && p.failure && p.failure->code == FailureCode::kOpen &&
        p.failure->open == OpenProblem::kNotFound) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<ManifestFinding> ManifestRun::TakeRecorded(ManifestRecord& rec, const VerifyResult& r) {
  // A file not read whole (it could not be read) leaves its record as it was.
  if (!r.wholeHash) return std::nullopt;
  recorded_ = true;
  if (!rec.hash || *rec.hash == *r.wholeHash) {
    Record(&rec, r, now_);
    return std::nullopt;
  }
  ManifestFinding f;
  f.file = r.file;
  if (*r.modifiedNs != rec.modifiedNs || accept_.count(Folded(rec.path)) != 0) {
    f.change = ManifestChange::kChanged;
    f.whenNs = *r.modifiedNs;
    ++summary_.changed;
    Record(&rec, r, now_);
    return f;
  }
  // Kept as it was until accepted: the next run says the same.
  f.change = ManifestChange::kSilentlyChanged;
  f.whenNs = rec.checkedNs;
  ++summary_.silentlyChanged;
  return f;
}

std::optional<ManifestFinding> ManifestRun::Take(size_t planned, const VerifyResult& r) {
  Planned& p = planned_[planned];
  if (r.leftForLater) ++summary_.left;
  // A record Plan found stays where it was; one made since (the same path
  // named twice) is looked up.
  ManifestRecord* rec = p.record != kNone ? &records_[p.record] : Find(p.key);
  // What is not there is no file of the collection: a record of it is
  // missing, as one under a folder walked would be, and nothing is recorded
  // of a name that never held a file.
  const bool gone = !r.leftForLater && NothingThere(r);
  if (rec != nullptr && gone) return MissingFinding(*rec);
  if (rec != nullptr) return r.leftForLater ? std::nullopt : TakeRecorded(*rec, r);
  if (gone) return std::nullopt;
  const std::string& key = p.key;
  ManifestRecord fresh;
  ManifestFinding f;
  f.file = r.file;
  f.change = ManifestChange::kNew;
  const auto moved = r.wholeHash ? unseenByHash_.find(std::string(r.wholeHash->begin(), r.wholeHash->end()))
                                 : unseenByHash_.end();
  if (moved != unseenByHash_.end()) {
    const size_t i = moved->second;
    unseenByHash_.erase(moved);
    if (movedOn_.empty()) movedOn_.assign(sorted_, false);
    seen_[i] = movedOn_[i] = true;
    f.change = ManifestChange::kMoved;
    f.movedFrom = Shown(records_[i].path);
    fresh = records_[i];
    ++summary_.moved;
  } else {
    ++summary_.added;
  }
  recorded_ = true;
  fresh.path = key;
  if (!r.leftForLater) Record(&fresh, r, now_);
  added_.emplace(key, records_.size());
  records_.push_back(std::move(fresh));
  return f;
}

ManifestFinding ManifestRun::MissingFinding(const ManifestRecord& rec) {
  ManifestFinding f;
  f.change = ManifestChange::kMissing;
  f.file = Shown(rec.path);
  f.whenNs = rec.checkedNs;
  f.lastVerdict = rec.hash ? rec.verdict : std::nullopt;
  ++summary_.missing;
  return f;
}

std::vector<ManifestFinding> ManifestRun::Missing() {
  std::vector<ManifestFinding> missing;
  for (size_t i = 0; i < sorted_ && i < seen_.size(); ++i) {
    const ManifestRecord& rec = records_[i];
    if (seen_[i] || !InScope(rec.path)) continue;
    missing.push_back(MissingFinding(rec));
  }
  return missing;
}

bool ManifestRun::Changed() const {
  const ManifestSummary& s = summary_;
  return recorded_ || s.added != 0 || s.changed != 0 || s.silentlyChanged != 0 || s.moved != 0 || s.missing != 0;
}

const std::vector<ManifestRecord>& ManifestRun::Records() {
  if (!movedOn_.empty()) {
    size_t kept = 0;
    for (size_t i = 0; i < records_.size(); ++i) {
      if (i < sorted_ && movedOn_[i]) continue;
      if (kept != i) records_[kept] = std::move(records_[i]);
      ++kept;
    }
    records_.resize(kept);
    sorted_ -= static_cast<size_t>(std::count(movedOn_.begin(), movedOn_.end(), true));
    movedOn_.clear();
  }
  if (sorted_ != records_.size()) {
    const auto mid = records_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const auto byPath = [](const ManifestRecord& a, const ManifestRecord& b) { return a.path < b.path; };
    std::sort(mid, records_.end(), byPath);
    std::inplace_merge(records_.begin(), mid, records_.end(), byPath);
    sorted_ = records_.size();
    added_.clear();
    folded_.clear();
  }
  summary_.oldestCheckNs.reset();
  summary_.neverChecked = false;
  for (const ManifestRecord& r : records_) {
    if (!r.hash || r.checkedNs == 0) {
      summary_.neverChecked = true;
    } else if (!summary_.oldestCheckNs || r.checkedNs < *summary_.oldestCheckNs) {
      summary_.oldestCheckNs = r.checkedNs;
    }
  }
  return records_;
}
