// The validator's answers as facts: libunbound's results made by hand, and
// the readers of TLSA and address records.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dnssec/answer.hpp"
#include "dnssec/unbound_answer.hpp"

namespace envoi::dnssec {
namespace {

// What a result made by hand holds.
struct Made {
  std::string qname;
  std::string canonname;  // empty: none (null)
  std::string whyBogus;   // empty: none (null)
  std::vector<std::string> records;
  bool nullData = false;  // `data` and `len` null, as on a server failure
  int rcode = 0;
  bool secure = false;
  bool bogus = false;
};

// A result as libunbound hands it over, pointing into the strings and
// lists it owns.
class BuiltResult {
 public:
  explicit BuiltResult(Made made) : made_(std::move(made)) {
    for (std::string& record : made_.records) {
      data_.push_back(record.data());
      lengths_.push_back(static_cast<int>(record.size()));
    }
    data_.push_back(nullptr);
    lengths_.push_back(0);
    result_.qname = made_.qname.data();
    result_.qtype = kTypeTlsa;
    result_.qclass = 1;
    result_.data = made_.nullData ? nullptr : data_.data();
    result_.len = made_.nullData ? nullptr : lengths_.data();
    result_.canonname = made_.canonname.empty() ? nullptr : made_.canonname.data();
    result_.rcode = made_.rcode;
    result_.havedata = !made_.records.empty();
    result_.nxdomain = made_.rcode == 3;
    result_.secure = made_.secure;
    result_.bogus = made_.bogus;
    result_.why_bogus = made_.whyBogus.empty() ? nullptr : made_.whyBogus.data();
  }
  BuiltResult(const BuiltResult&) = delete;
  BuiltResult& operator=(const BuiltResult&) = delete;
  const ub_result& get() const { return result_; }

 private:
  Made made_;
  std::vector<char*> data_;
  std::vector<int> lengths_;
  ub_result result_{};
};

// Which of libunbound's verdicts a result carries.
enum class Verdict { none, secure, bogus };

// A result's facts: the name asked, its code, its verdict, its records,
// its canonical name and its reason when bogus.
Made made(std::string qname, int rcode, Verdict verdict, std::vector<std::string> records = {},
          std::string canonname = "", std::string why = "") {
  Made out;
  out.qname = std::move(qname);
  out.rcode = rcode;
  out.secure = verdict == Verdict::secure;
  out.bogus = verdict == Verdict::bogus;
  out.records = std::move(records);
  out.canonname = std::move(canonname);
  out.whyBogus = std::move(why);
  return out;
}

// The same, `data` and `len` null, as on a server failure.
Made withoutData(Made result) {
  result.nullData = true;
  return result;
}

Answer expected(Security security, bool nameExists, std::vector<std::string> records = {},
                std::string canonical = "", std::string why = "") {
  return Answer{security, nameExists, std::move(records), std::move(canonical), std::move(why)};
}

TEST(AnswerOf, ReadsSecurityExistenceRecordsAndCanonicalName) {
  const std::string withNul{'\x03', '\x01', '\x01', '\0', '\xff'};
  const std::string other{'\x02', '\x00', '\x01', '\x42'};
  const std::string why = "validation failure <mx.example.org. TLSA IN>: signature expired";
  const std::string mx = "mx.example.org";
  const std::string nx = "nx.example.org";
  using S = Security;
  const struct {
    const char* what;
    Made result;
    Answer answer;
  } cases[] = {
      {"secure, every record whole by its length (a zero byte inside)",
       made(mx, 0, Verdict::secure, {withNul, other}), expected(S::secure, true, {withNul, other})},
      {"secure, no such name", made(nx, 3, Verdict::secure), expected(S::secure, false)},
      {"insecure: no error, neither secure nor bogus", made(mx, 0, Verdict::none, {other}),
       expected(S::insecure, true, {other})},
      {"insecure, no data", made(mx, 0, Verdict::none), expected(S::insecure, true)},
      {"insecure, no such name", made(nx, 3, Verdict::none), expected(S::insecure, false)},
      {"bogus with the library's reason, a server failure without data",
       withoutData(made(mx, 2, Verdict::bogus, {}, "", why)),
       expected(S::bogus, true, {}, "", why)},
      {"server failure: no data, never read", withoutData(made(mx, 2, Verdict::none)),
       expected(S::unanswered, true)},
      {"server failure: data given is still not taken",
       made(mx, 2, Verdict::none, {other}, "mail.example.net"), expected(S::unanswered, true)},
      {"refused", withoutData(made(mx, 5, Verdict::none)), expected(S::unanswered, true)},
      {"not implemented", made(mx, 4, Verdict::none), expected(S::unanswered, true)},
      {"a CNAME's end, in lower case without its dot",
       made("Alias.Example.org", 0, Verdict::secure, {other}, "Mail.Example.NET."),
       expected(S::secure, true, {other}, "mail.example.net")},
      {"a CNAME's end whose name does not exist",
       made("alias.example.org", 3, Verdict::secure, {}, "gone.example.net."),
       expected(S::secure, false, {}, "gone.example.net")},
      {"the name asked, as its canonical name: no CNAME",
       made("MX.example.org", 0, Verdict::secure, {other}, "mx.EXAMPLE.org."),
       expected(S::secure, true, {other})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BuiltResult result(c.result);
    const Answer answer = answerOf(result.get());
    EXPECT_EQ(answer.security, c.answer.security);
    EXPECT_EQ(answer.nameExists, c.answer.nameExists);
    EXPECT_EQ(answer.records, c.answer.records);
    EXPECT_EQ(answer.canonical, c.answer.canonical);
    EXPECT_EQ(answer.why, c.answer.why);
  }
}

TEST(TlsaOf, ReadsTheFourFieldsAndNeedsFourBytes) {
  const auto record = tlsaOf(std::string{'\x03', '\x01', '\x01'} + std::string(32, '\xab'));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->usage, 3);
  EXPECT_EQ(record->selector, 1);
  EXPECT_EQ(record->matching, 1);
  EXPECT_EQ(record->data, std::string(32, '\xab'));

  const auto high = tlsaOf(std::string{'\xff', '\x80', '\x02', '\0'});
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->usage, 255);
  EXPECT_EQ(high->selector, 128);
  EXPECT_EQ(high->data, std::string(1, '\0'));

  EXPECT_FALSE(tlsaOf(std::string{'\x03', '\x01', '\x01'}).has_value());
  EXPECT_FALSE(tlsaOf("").has_value());
}

// Sixteen bytes from eight groups.
std::string groups(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (const unsigned value : values) {
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xff);
  }
  return bytes;
}

TEST(AddressOf, WritesIpv4DottedAndIpv6Shortest) {
  const struct {
    std::string rdata;
    const char* text;
  } cases[] = {
      {std::string{'\xc0', '\x00', '\x02', '\x01'}, "192.0.2.1"},
      {std::string{'\xff', '\xff', '\xff', '\xff'}, "255.255.255.255"},
      {std::string(4, '\0'), "0.0.0.0"},
      {groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
      {groups({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {groups({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {groups({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {groups({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
      {groups({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
      {groups({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
      {groups({0xABCD, 0x00ef, 0x0f00, 0xf, 0, 0xffff, 0x10, 0x100}),
       "abcd:ef:f00:f:0:ffff:10:100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(addressOf(c.rdata), std::optional<std::string>(c.text));
  }
  for (const std::size_t size : {0, 3, 5, 15, 17})
    EXPECT_FALSE(addressOf(std::string(size, '\x01')).has_value()) << size;
}

}  // namespace
}  // namespace envoi::dnssec
