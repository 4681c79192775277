// Reading MTA-STS records and policies, and matching exchangers against them.
#include "delivery/routing/sts_policy.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ascii.hpp"

namespace envoi::delivery {
namespace {

constexpr std::string_view kRecordVersion = "v=STSv1";
constexpr std::size_t kMaxNameLength = 32;
constexpr std::size_t kMaxIdLength = 32;
constexpr std::size_t kMaxAgeDigits = 10;
constexpr std::uint64_t kMaxAgeLimit = 31557600;  // a year, RFC 8461 §3.2

bool isWsp(char c) { return c == ' ' || c == '\t'; }

// The position of the first byte at or after `pos` that is no space or tab.
std::size_t skipWsp(std::string_view text, std::size_t pos) {
  while (pos < text.size() && isWsp(text[pos])) ++pos;
  return pos;
}

// The field name that begins at `pos`, read as both grammars of RFC 8461
// name an extension field: a letter or digit, then up to 31 letters, digits,
// '_', '-' or '.'. Moves `pos` past it; returns it, or empty when there is
// none there or it is longer.
std::string_view readName(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  if (pos >= text.size() || !isAsciiLetterOrDigit(text[pos])) return {};
  const auto inName = [](char c) {
    return isAsciiLetterOrDigit(c) || c == '_' || c == '-' || c == '.';
  };
  while (pos < text.size() && inName(text[pos])) ++pos;
  if (pos - start > kMaxNameLength) return {};
  return text.substr(start, pos - start);
}

// True when `value` is an id: 1 to 32 ASCII letters and digits.
bool isId(std::string_view value) {
  return !value.empty() && value.size() <= kMaxIdLength &&
         std::all_of(value.begin(), value.end(), isAsciiLetterOrDigit);
}

// A byte that may be in a TXT record field's value: visible ASCII but '=' and ';'.
bool isRecordValueByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte <= 0x7E && c != '=' && c != ';';
}

// True when `record` is an MTA-STS record by its start: "v=STSv1", then the
// field separator (spaces or tabs, then ';').
bool isStsRecord(std::string_view record) {
  if (record.substr(0, kRecordVersion.size()) != kRecordVersion) return false;
  const std::size_t pos = skipWsp(record, kRecordVersion.size());
  return pos < record.size() && record[pos] == ';';
}

// The id of an MTA-STS record (RFC 8461 §3.1: the version, then fields
// "name=value" each after a ';' with spaces or tabs around it, a ';' allowed
// at the end); nullopt when it does not follow that grammar or has no id.
// A later "id" field counts as an extension and is ignored.
std::optional<std::string> recordId(std::string_view record) {
  std::optional<std::string_view> id;
  std::size_t pos = kRecordVersion.size();
  for (;;) {  // a separator, then a field or the record's end
    pos = skipWsp(record, pos);
    if (pos >= record.size() || record[pos] != ';') return std::nullopt;
    pos = skipWsp(record, pos + 1);
    if (pos == record.size()) break;
    const std::string_view name = readName(record, pos);
    if (name.empty() || pos >= record.size() || record[pos] != '=') return std::nullopt;
    const std::size_t start = ++pos;
    while (pos < record.size() && isRecordValueByte(record[pos])) ++pos;
    const std::string_view value = record.substr(start, pos - start);
    if (value.empty()) return std::nullopt;
    if (name == "id" && !id) {
      if (!isId(value)) return std::nullopt;
      id = value;
    }
    if (pos == record.size()) break;
  }
  if (!id) return std::nullopt;
  return std::string(*id);
}

// One "key: value" line of a policy.
struct Field {
  std::string_view key;
  std::string_view value;  // without the spaces and tabs around it
};

// A byte that may be in a policy field's value besides inner spaces and
// tabs: no control byte. Bytes of UTF-8 pass unchecked; only extension
// fields, which are ignored, may hold them.
bool isPolicyValueByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x21 && byte != 0x7F;
}

// The field on one line of a policy, its line end taken off: a name right
// before ':', then a value that is not empty; nullopt when the line is no
// such field.
std::optional<Field> readField(std::string_view line) {
  std::size_t pos = 0;
  const std::string_view key = readName(line, pos);
  if (key.empty() || pos >= line.size() || line[pos] != ':') return std::nullopt;
  std::string_view value = line.substr(skipWsp(line, pos + 1));
  while (!value.empty() && isWsp(value.back())) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  for (const char c : value)
    if (!isWsp(c) && !isPolicyValueByte(c)) return std::nullopt;
  return Field{key, value};
}

// The mode a value names; nullopt for any other value (the names are lower case).
std::optional<StsMode> modeOf(std::string_view value) {
  if (value == "enforce") return StsMode::Enforce;
  if (value == "testing") return StsMode::Testing;
  if (value == "none") return StsMode::None;
  return std::nullopt;
}

// True when `value` is a max_age: 1 to 10 digits, at most 31557600.
bool isMaxAge(std::string_view value) {
  if (value.empty() || value.size() > kMaxAgeDigits) return false;
  std::uint64_t seconds = 0;
  for (const char c : value) {
    if (!isAsciiDigit(c)) return false;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return seconds <= kMaxAgeLimit;
}

// True when `value` has the shape of an mx pattern: visible ASCII only. Its
// labels are not checked; a pattern of a wrong shape matches nothing real.
bool isMxPattern(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E;
  });
}

// What the fields of a policy read so far gave.
struct PolicyFields {
  bool version = false;
  std::optional<StsMode> mode;
  bool maxAge = false;
  std::vector<std::string> mx;
};

// Adds one field to `fields`. The first version, mode or max_age counts and
// must be of its form; a later one is ignored, as are keys of other names.
// Returns false when the field makes the text no policy.
bool addField(PolicyFields& fields, const Field& field) {
  if (field.key == "mx") {
    if (!isMxPattern(field.value)) return false;
    fields.mx.emplace_back(field.value);
  } else if (field.key == "version" && !fields.version) {
    if (field.value != "STSv1") return false;
    fields.version = true;
  } else if (field.key == "mode" && !fields.mode) {
    fields.mode = modeOf(field.value);
    if (!fields.mode) return false;
  } else if (field.key == "max_age" && !fields.maxAge) {
    if (!isMaxAge(field.value)) return false;
    fields.maxAge = true;
  }
  return true;
}

// `name` without one trailing dot.
std::string_view withoutTrailingDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

}  // namespace

std::optional<std::string> stsRecordId(const std::vector<std::string>& txtRecords) {
  const std::string* found = nullptr;
  for (const std::string& record : txtRecords) {
    if (!isStsRecord(record)) continue;
    if (found) return std::nullopt;  // more than one: no policy
    found = &record;
  }
  if (!found) return std::nullopt;
  return recordId(*found);
}

Result<StsPolicy> parseStsPolicy(std::string_view text) {
  const auto refused = [](const std::string& why) { return Failure{why, {}}; };
  if (text.empty()) return refused("an empty text");
  PolicyFields fields;
  std::size_t pos = 0;
  for (std::size_t number = 1; pos < text.size(); ++number) {
    const std::size_t lineEnd = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, lineEnd - pos);
    // A CR ends a line only before its LF; anywhere else it is a control byte.
    if (lineEnd < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::optional<Field> field = readField(line);
    if (!field) return refused("line " + std::to_string(number) + " is no field");
    if (!addField(fields, *field))
      return refused("line " + std::to_string(number) + ": a " + std::string(field->key) +
                     " value of the wrong form");
    pos = lineEnd + 1;
  }
  if (!fields.version) return refused("no version field");
  if (!fields.mode) return refused("no mode field");
  if (!fields.maxAge) return refused("no max_age field");
  if (fields.mx.empty() && *fields.mode != StsMode::None) return refused("no mx field");
  return StsPolicy{*fields.mode, std::move(fields.mx)};
}

bool stsMxMatches(std::string_view pattern, std::string_view mx) {
  pattern = withoutTrailingDot(pattern);
  mx = withoutTrailingDot(mx);
  if (mx.empty() || mx.find('*') != std::string_view::npos) return false;
  if (pattern.substr(0, 2) == "*.") {
    const std::string_view rest = pattern.substr(1);  // ".example.net", its dot kept
    if (rest.size() < 2 || rest.find('*') != std::string_view::npos || mx.size() <= rest.size())
      return false;
    const std::string_view label = mx.substr(0, mx.size() - rest.size());
    return label.find('.') == std::string_view::npos &&
           equalsIgnoringAsciiCase(mx.substr(label.size()), rest);
  }
  return !pattern.empty() && pattern.find('*') == std::string_view::npos &&
         equalsIgnoringAsciiCase(pattern, mx);
}

bool stsAllowsMx(const StsPolicy& policy, std::string_view mx) {
  return std::any_of(policy.mx.begin(), policy.mx.end(),
                     [mx](const std::string& pattern) { return stsMxMatches(pattern, mx); });
}

}  // namespace envoi::delivery
