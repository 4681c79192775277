// How text that envoi did not write (a server's reply, libcurl's detail, a
// name from the command line or a certificate) is shown on a terminal, so
// that no byte of it can act on the terminal or start a line of its own.
// Two forms: one for standard error, one for the summary. Pure.
//
// Both have one escape only: "\x" and two hex digits stand for a byte. A
// backslash stays single, a path reads as it is ("C:\tmp"), unless "x" and
// two hex digits (of either case) follow it: that backslash shows as
// "\x5c". So the shown text reads back to the bytes it came from: every
// "\xHH" is the byte HH, every other backslash is itself.
#pragma once

#include <cstddef>
#include <string>

namespace envoi::delivery {

// `text` as a line of standard error shows it: every byte outside printable
// ASCII (below 0x20, 0x7F, 0x80 and up) as "\x" and two lower-case hex
// digits, a backslash as above, everything else as it is. Every line envoi
// writes to standard error goes through this, once.
std::string diagnosticText(const std::string& text);

// How many bytes diagnosticText(text + next) has more than
// diagnosticText(text): 1 or 4 for `next` itself (a backslash at the end
// counts 1), and 3 more when `next` completes "\xHH" at the end, which turns
// that backslash into "\x5c".
std::size_t diagnosticGrowth(const std::string& text, char next);

// `text` as the summary shows it: as diagnosticText, except that
// well-formed UTF-8 beyond ASCII stays as it is, unless it is a C1 control
// (U+0080 to U+009F) or a direction embedding, override or isolate (U+202A
// to U+202E, U+2066 to U+2069), whose bytes are escaped. A byte of no
// well-formed sequence (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, a sequence cut short) is escaped alone.
std::string summaryText(const std::string& text);

}  // namespace envoi::delivery
