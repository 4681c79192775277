// DNS messages built byte by byte, for the tests of the answer readers.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace envoi::testing::dns {

using Bytes = std::vector<unsigned char>;

// Offset of the question's name, which follows the 12-byte header.
constexpr unsigned kQuestionName = 12;

constexpr unsigned kA = 1, kCname = 5, kMx = 15, kTxt = 16;
constexpr unsigned kIn = 1, kChaos = 3;

inline Bytes cat(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const auto& p : pieces) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes u16(unsigned value) {
  return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xff)};
}

// Labels of `dotted`, without the closing root label, so that a pointer can
// follow; name() closes it.
inline Bytes labels(const std::string& dotted) {
  Bytes out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<unsigned char>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
               dotted.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  return out;
}

inline Bytes name(const std::string& dotted) { return cat({labels(dotted), {0}}); }

inline Bytes pointer(unsigned offset) { return u16(0xc000 | offset); }

// A response header: id 0x1234, QR and RD and RA set, the given code and counts.
inline Bytes header(unsigned answers, unsigned rcode = 0, unsigned questions = 1,
                    unsigned authority = 0, unsigned additional = 0) {
  return cat({u16(0x1234), u16(0x8180 | rcode), u16(questions), u16(answers), u16(authority),
              u16(additional)});
}

// One resource record with a TTL of 300.
inline Bytes record(const Bytes& owner, unsigned type, const Bytes& data, unsigned klass = kIn) {
  return cat({owner, u16(type), u16(klass), u16(0), u16(300),
              u16(static_cast<unsigned>(data.size())), data});
}

inline Bytes a(const Bytes& owner) { return record(owner, kA, {192, 0, 2, 1}); }

}  // namespace envoi::testing::dns
