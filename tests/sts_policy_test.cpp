// MTA-STS: the _mta-sts TXT record's id, the policy file read strictly, and exchanger matching.
#include "delivery/routing/sts_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envoi::delivery {
namespace {

using namespace std::string_literals;

// RFC 8461 §3.2's example policy, lines ended by `end`.
std::string examplePolicy(const std::string& end) {
  return "version: STSv1" + end + "mode: enforce" + end + "mx: mail.example.com" + end +
         "mx: *.example.net" + end + "mx: backupmx.example.com" + end + "max_age: 604800" + end;
}

TEST(MtaStsRecord, FindsTheIdOfTheOneStsRecord) {
  const struct {
    const char* name;
    std::vector<std::string> records;
    const char* id;  // nullptr: no policy
  } cases[] = {
      {"RFC 8461's example", {"v=STSv1; id=20160831085700Z;"}, "20160831085700Z"},
      {"no records", {}, nullptr},
      {"only records of other kinds", {"v=spf1 -all", "v=DKIM1; p=abc"}, nullptr},
      {"other kinds around it", {"v=spf1 -all", "v=STSv1; id=abc", "site-check=xyz"}, "abc"},
      {"two records", {"v=STSv1; id=abc", "v=STSv1; id=def"}, nullptr},
      {"two same records", {"v=STSv1; id=abc", "v=STSv1; id=abc"}, nullptr},
      {"a space before the first ';' still makes one", {"v=STSv1; id=a", "v=STSv1 ;id=b"}, nullptr},
      // Not beginning "v=STSv1;": not an STS record, so the other one counts.
      {"version of other case", {"V=STSv1; id=x", "v=stsv1; id=y", "v=STSv1; id=z"}, "z"},
      {"version with more after it", {"v=STSv10; id=x", "v=STSv1; id=z"}, "z"},
      {"a space before the version", {" v=STSv1; id=x"}, nullptr},
      {"the version alone", {"v=STSv1"}, nullptr},
      {"no id", {"v=STSv1;"}, nullptr},
      {"only an extension", {"v=STSv1; ext=1"}, nullptr},
      {"id of other case", {"v=STSv1; ID=abc"}, nullptr},
      {"empty id", {"v=STSv1; id=;"}, nullptr},
      {"a hyphen in the id", {"v=STSv1; id=2016-08-31"}, nullptr},
      {"an underscore in the id", {"v=STSv1; id=ab_c"}, nullptr},
      {"a non-ASCII id", {"v=STSv1; id=caf\xc3\xa9"}, nullptr},
      {"a NUL in the id", {"v=STSv1; id=ab\0c"s}, nullptr},
      {"a 32-byte id", {"v=STSv1; id=" + std::string(32, '7')}, "77777777777777777777777777777777"},
      {"a 33-byte id", {"v=STSv1; id=" + std::string(33, '7')}, nullptr},
      {"no spaces", {"v=STSv1;id=abc"}, "abc"},
      {"spaces and tabs around every ';'", {"v=STSv1 \t;  id=abc\t ;  "}, "abc"},
      {"a space after the last field", {"v=STSv1; id=abc "}, nullptr},
      {"spaces around '='", {"v=STSv1; id = abc"}, nullptr},
      {"an empty field", {"v=STSv1;; id=abc"}, nullptr},
      {"extensions around it", {"v=STSv1; a.b-c_d=x!y; id=abc; z=1"}, "abc"},
      {"an extension without a value", {"v=STSv1; id=abc; ext="}, nullptr},
      {"an '=' in an extension's value", {"v=STSv1; id=abc; ext=a=b"}, nullptr},
      {"a non-ASCII extension value", {"v=STSv1; id=abc; ext=caf\xc3\xa9"}, nullptr},
      {"an extension name of 33 bytes",
       {"v=STSv1; id=abc; " + std::string(33, 'e') + "=1"},
       nullptr},
      {"the first id counts", {"v=STSv1; id=first; id=second"}, "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> id = stsRecordId(c.records);
    if (c.id == nullptr) {
      EXPECT_EQ(id, std::nullopt);
    } else {
      EXPECT_EQ(id, std::optional<std::string>(c.id));
    }
  }
}

TEST(MtaStsPolicy, ReadsRfc8461sExampleWithEitherLineEnd) {
  for (const std::string end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CRLF");
    const Result<StsPolicy> policy = parseStsPolicy(examplePolicy(end));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->mode, StsMode::Enforce);
    EXPECT_EQ(policy->mx, (std::vector<std::string>{"mail.example.com", "*.example.net",
                                                    "backupmx.example.com"}));
  }
}

TEST(MtaStsPolicy, ReadsWhatTheGrammarAllows) {
  const struct {
    const char* name;
    std::string text;
    StsMode mode;
    std::vector<std::string> mx;
  } cases[] = {
      {"no end on the last line",
       "version: STSv1\nmode: testing\nmx: a.test\nmax_age: 60",
       StsMode::Testing,
       {"a.test"}},
      {"CRLF and LF mixed",
       "version: STSv1\r\nmode: testing\nmx: a.test\r\nmax_age: 60\n",
       StsMode::Testing,
       {"a.test"}},
      {"fields in any order",
       "mx: a.test\nmax_age: 60\nmode: enforce\nversion: STSv1\n",
       StsMode::Enforce,
       {"a.test"}},
      {"no space, or tabs and spaces, around values",
       "version:STSv1\nmode:\t enforce \t\nmx:  A.Test  \nmax_age:60\t\n",
       StsMode::Enforce,
       {"A.Test"}},
      {"mode none without mx", "version: STSv1\nmode: none\nmax_age: 86400\n", StsMode::None, {}},
      {"unknown keys and keys of other case ignored",
       "version: STSv1\nMode: none\nmode: enforce\nx-note: caf\xc3\xa9 au lait\nmx: a.test\n"
       "a.b_c-d: x\nmax_age: 1\n",
       StsMode::Enforce,
       {"a.test"}},
      {"the first version, mode and max_age count",
       "version: STSv1\nmode: testing\nmax_age: 5\nmx: a.test\nversion: STSv9\nmode: bogus\n"
       "max_age: never\nmode: enforce\nmax_age: 7\n",
       StsMode::Testing,
       {"a.test"}},
      {"max_age 0", "version: STSv1\nmode: none\nmax_age: 0\n", StsMode::None, {}},
      {"max_age of ten digits",
       "version: STSv1\nmode: none\nmax_age: 0031557600\n",
       StsMode::None,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<StsPolicy> policy = parseStsPolicy(c.text);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->mode, c.mode);
    EXPECT_EQ(policy->mx, c.mx);
  }
}

TEST(MtaStsPolicy, ATextOffTheGrammarIsNoPolicy) {
  // The three lines that a case leaves out or spoils, around "mx: a.test".
  const std::string version = "version: STSv1\n";
  const std::string mode = "mode: enforce\n";
  const std::string maxAge = "max_age: 60\n";
  const std::string mx = "mx: a.test\n";
  const std::string valid = version + mode + mx + maxAge;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no version", mode + mx + maxAge},
      {"no mode", version + mx + maxAge},
      {"no max_age", version + mode + mx},
      {"enforce without mx", version + mode + maxAge},
      {"testing without mx", version + "mode: testing\n" + maxAge},
      {"version of other case", "version: stsv1\n" + mode + mx + maxAge},
      {"another version", "version: STSv2\n" + mode + mx + maxAge},
      {"version key of other case", "Version: STSv1\n" + mode + mx + maxAge},
      {"mode of other case", version + "mode: Enforce\n" + mx + maxAge},
      {"unknown mode", version + "mode: strict\n" + mx + maxAge},
      {"empty mode", version + "mode:\n" + mx + maxAge},
      {"max_age past a year", version + mode + mx + "max_age: 31557601\n"},
      {"max_age of 11 digits", version + mode + mx + "max_age: 00000000001\n"},
      {"max_age past 32 bits", version + mode + mx + "max_age: 4294967296\n"},
      {"negative max_age", version + mode + mx + "max_age: -1\n"},
      {"max_age with a sign", version + mode + mx + "max_age: +1\n"},
      {"max_age in hex", version + mode + mx + "max_age: 0x10\n"},
      {"max_age of two numbers", version + mode + mx + "max_age: 1 2\n"},
      {"a space inside an mx", valid + "mx: a b.test\n"},
      {"a non-ASCII mx", valid + "mx: caf\xc3\xa9.test\n"},
      {"an empty mx", valid + "mx:\n"},
      {"a line without ':'", valid + "mx a.test\n"},
      {"a space before ':'", "mode : enforce\n" + version + mx + maxAge},
      {"a space before the key", valid + " note: x\n"},
      {"a key beginning with '_'", valid + "_note: x\n"},
      {"a key of 33 bytes", valid + std::string(33, 'k') + ": x\n"},
      {"an unknown key without a value", valid + "note:\n"},
      {"an empty line inside", version + mode + "\n" + mx + maxAge},
      {"an empty line at the end", valid + "\n"},
      {"an empty line of CRLF at the end", valid + "\r\n"},
      {"lines ended by CR alone", "version: STSv1\rmode: none\rmax_age: 1\r"},
      {"a CR without LF at the end", version + mode + mx + "max_age: 60\r"},
      {"a NUL in an unknown field", valid + "note: a\0b\n"s},
      {"a NUL in mode", version + "mode: enforce\0\n"s + mx + maxAge},
      {"a control byte in an unknown field", valid + "note: a\x1b[31m\n"},
  };
  ASSERT_TRUE(parseStsPolicy(valid));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parseStsPolicy(c.text));
  }
}

// A text that is no policy says which rule it broke first.
TEST(MtaStsPolicy, NoPolicySaysWhy) {
  const std::string head = "version: STSv1\nmode: enforce\n";
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "an empty text"},
      {head + "\nmax_age: 60\n", "line 3 is no field"},
      {head + "max_age: 60\nmx: a b.test\n", "line 4: a mx value of the wrong form"},
      {"version: STSv2\n", "line 1: a version value of the wrong form"},
      {"mode: none\nmax_age: 60\n", "no version field"},
      {"version: STSv1\nmax_age: 60\n", "no mode field"},
      {head + "mx: a.test\n", "no max_age field"},
      {head + "max_age: 60\n", "no mx field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<StsPolicy> policy = parseStsPolicy(c.text);
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.failure().error, c.why);
    EXPECT_EQ(policy.failure().detail, "");
  }
}

// Hostile policies of the 64 KiB the caller reads at most: read whole, or
// refused, in one pass.
TEST(MtaStsPolicy, BoundsHostileTexts) {
  std::string many = "version: STSv1\r\nmode: enforce\r\nmax_age: 86400\r\n";
  for (int i = 0; many.size() < 64 * 1024; ++i) many += "mx: mx" + std::to_string(i) + ".test\r\n";
  const Result<StsPolicy> policy = parseStsPolicy(many);
  ASSERT_TRUE(policy);
  ASSERT_GT(policy->mx.size(), 3000u);
  EXPECT_EQ(policy->mx.back(), "mx" + std::to_string(policy->mx.size() - 1) + ".test");
  EXPECT_TRUE(stsAllowsMx(*policy, policy->mx.back()));
  EXPECT_FALSE(stsAllowsMx(*policy, "mx.test"));

  const std::string fields = "version: STSv1\nmode: none\nmax_age: 1\n";
  const std::string longLine = "note: " + std::string(64 * 1024, 'x') + "\n";
  EXPECT_TRUE(parseStsPolicy(fields + longLine));
  EXPECT_TRUE(parseStsPolicy(longLine + fields));
  EXPECT_FALSE(parseStsPolicy(fields + std::string(64 * 1024, '\0')));
  EXPECT_FALSE(parseStsPolicy(fields + std::string(64 * 1024, 'k') + ": x\n"));
  EXPECT_FALSE(parseStsPolicy(std::string(64 * 1024, '\n')));
  // A pattern of a wrong shape is kept, and matches nothing.
  const Result<StsPolicy> stars = parseStsPolicy(fields + "mx: " + std::string(64 * 1024, '*'));
  ASSERT_TRUE(stars);
  EXPECT_FALSE(stsAllowsMx(*stars, std::string(64 * 1024, 'a')));
}

TEST(MtaStsMx, MatchesNamesAndOneLabelWildcards) {
  const struct {
    const char* pattern;
    const char* mx;
    bool matches;
  } cases[] = {
      {"mail.example.com", "mail.example.com", true},
      {"mail.example.com", "MAIL.Example.COM", true},
      {"MAIL.EXAMPLE.COM", "mail.example.com", true},
      {"mail.example.com", "mail.example.com.", true},
      {"mail.example.com.", "mail.example.com", true},
      {"mail.example.com", "mail.example.com..", false},
      {"mail.example.com", "ail.example.com", false},
      {"mail.example.com", "xmail.example.com", false},
      {"mail.example.com", "mail.example.co", false},
      {"mail.example.com", "mx.mail.example.com", false},
      {"mail.example.com", "", false},
      {"", "", false},
      {"*.example.net", "mx1.example.net", true},
      {"*.example.net", "MX1.Example.NET.", true},
      {"*.EXAMPLE.net", "mx1.example.net", true},
      {"*.example.net.", "mx1.example.net", true},
      {"*.example.net", "example.net", false},
      {"*.example.net", ".example.net", false},
      {"*.example.net", "a.b.example.net", false},
      {"*.example.net", "evilexample.net", false},
      {"*.example.net", "mx1.example.net.evil", false},
      {"*.example.net", "mx1.example.org", false},
      {"*.example.net", "*.example.net", false},
      {"mail.*.example.com", "mail.x.example.com", false},
      {"mail.*.example.com", "mail.*.example.com", false},
      {"*mail.example.com", "xmail.example.com", false},
      {"*.*.example.com", "a.b.example.com", false},
      {"*.*.example.com", "a.*.example.com", false},
      {"mail.example.*", "mail.example.com", false},
      {"*", "mail", false},
      {"*.", "mail.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.mx);
    EXPECT_EQ(stsMxMatches(c.pattern, c.mx), c.matches);
  }
}

TEST(MtaStsMx, APolicyAllowsWhatAnyPatternMatches) {
  const Result<StsPolicy> policy = parseStsPolicy(examplePolicy("\r\n"));
  ASSERT_TRUE(policy);
  EXPECT_TRUE(stsAllowsMx(*policy, "mail.example.com"));
  EXPECT_TRUE(stsAllowsMx(*policy, "backupmx.example.com."));
  EXPECT_TRUE(stsAllowsMx(*policy, "mx9.example.net"));
  EXPECT_FALSE(stsAllowsMx(*policy, "mx9.example.com"));
  EXPECT_FALSE(stsAllowsMx(*policy, "example.net"));
  EXPECT_FALSE(stsAllowsMx(StsPolicy{StsMode::None, {}}, "mail.example.com"));
}

}  // namespace
}  // namespace envoi::delivery
