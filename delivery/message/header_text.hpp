// Header values of a message: the Subject made safe, the Date and the
// Message-ID, and the UTF-8 check they rest on. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace envoi::delivery {

// No line of a message may pass 998 octets; header lines should stay within
// 78 columns, folded where they may be.
inline constexpr std::size_t kLineLimit = 998;
inline constexpr std::size_t kHeaderFoldAt = 78;

// The length of the well-formed UTF-8 sequence (shortest form, no
// surrogates, nothing above U+10FFFF) that starts at `at`, which must be
// inside `text`: 1 for an ASCII byte, up to 4; 0 when none starts there.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at);
// The same, and the character it encodes in `character` when there is one.
std::size_t utf8SequenceAt(const std::string& text, std::size_t at, char32_t& character);

// True when every byte sequence in `text` is well-formed UTF-8.
bool isValidUtf8(const std::string& text);

// The Subject value as it goes into the header, as one text that may hold
// folding line breaks (CRLF followed by white space). Line breaks in the
// subject become spaces first. Printable ASCII (tabs allowed) goes as it is,
// folded before white space so that no line of "Subject: " and the value
// passes 78 columns where the white space allows it; unfolding gives the
// text back. When a stretch without white space would make a line longer
// than 998 octets, or when bytes above 0x7F or control bytes remain, the
// value is sent as UTF-8 encoded words, folded so that no line passes 78.
std::string encodeSubject(const std::string& subject);

// A Date header value, e.g. "Wed, 16 Dec 2026 16:20:00 +0100", for the
// broken-down local time `local` in a zone `utcOffsetSeconds` from UTC.
std::string formatDate(const std::tm& local, long utcOffsetSeconds);

// The domain part for a Message-ID: the sender's domain (after its first
// "@", in ASCII form) when it is a plain host name, otherwise `fallback` (the host's name)
// when that is one, otherwise "localhost".
std::string messageIdDomain(const std::string& sender, const std::string& fallback);

// "<unique@domain>" where unique is built from the time and 128 random bits.
std::string makeMessageId(std::uint64_t nowMicros, const std::string& random16,
                          const std::string& domain);

}  // namespace envoi::delivery
