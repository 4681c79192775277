// MTA-STS (RFC 8461): a domain's _mta-sts TXT record, its policy file, and the exchangers it
// allows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.hpp"

namespace envoi::delivery {

// What a policy asks of a sender (RFC 8461 §5).
enum class StsMode { Enforce, Testing, None };

// A policy as its file states it.
struct StsPolicy {
  StsMode mode = StsMode::None;
  std::vector<std::string> mx;  // the exchanger patterns, as written and in their order
  // max_age is checked, not kept: the run's policies live no longer than
  // the run, far below any age a policy may give.
};

// The policy id in the DNS TXT records found at _mta-sts.DOMAIN (each
// record's character-strings already joined). Records that do not begin
// "v=STSv1" and a ';' are ignored (RFC 8461 §3.1); spaces or tabs before
// that ';' are allowed, as the record's grammar allows them. Returns the id
// when exactly one record is left and it follows the grammar of §3.1 with an
// "id" field of 1 to 32 ASCII letters and digits (the first "id" field
// counts); nullopt otherwise, for a domain that has no policy.
std::optional<std::string> stsRecordId(const std::vector<std::string>& txtRecords);

// The policy in the text of a policy file (RFC 8461 §3.2), read strictly to
// the grammar of §3.2: one "key: value" field a line, each line ended by LF
// or CR LF (the last one's end optional), no empty line, the key right before
// the ':', spaces and tabs around the value dropped. "version" (STSv1),
// "mode" (enforce, testing, none) and "max_age" (1 to 10 digits, at most
// 31557600) are needed in any order, and at least one "mx" unless the mode is
// none; of a repeated version, mode or max_age the first counts, and keys of
// other names (or of other case) are ignored. Fails for a text that does not
// follow the grammar, or a field of the wrong form: an mx value that holds a
// space, a tab, a control byte or a non-ASCII byte makes the whole text no
// policy. The failure's error says why (no detail): "an empty text", "line
// N is no field", "line N: a KEY value of the wrong form", "no KEY field"
// (version, mode, max_age, or mx when the mode is not none).
Result<StsPolicy> parseStsPolicy(std::string_view text);

// Whether the exchanger host name `mx` (ASCII form, any case) matches the
// policy pattern `pattern` (RFC 8461 §4.1): the same name ignoring case, or
// for a pattern "*.rest" a name of exactly one more leftmost label than
// "rest" ("*.example.com" matches "mx.example.com", not "example.com" nor
// "a.b.example.com"). One trailing dot on either is dropped first. A '*'
// anywhere else in the pattern, or anywhere in `mx`, matches nothing.
bool stsMxMatches(std::string_view pattern, std::string_view mx);

// Whether any of the policy's mx patterns matches the exchanger `mx`.
bool stsAllowsMx(const StsPolicy& policy, std::string_view mx);

}  // namespace envoi::delivery
