// Base64 encoding in lines, carried across blocks of input.
#include "delivery/message/base64_lines.hpp"

namespace envoi::delivery {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* Base64LineEncoder::putGroup(char* at, const unsigned char* group) {
  if (column_ == kLineLength) {
    *at++ = '\r';
    *at++ = '\n';
    column_ = 0;
  }
  const unsigned bits = (unsigned{group[0]} << 16) | (unsigned{group[1]} << 8) | group[2];
  at[0] = kAlphabet[bits >> 18];
  at[1] = kAlphabet[(bits >> 12) & 63];
  at[2] = kAlphabet[(bits >> 6) & 63];
  at[3] = kAlphabet[bits & 63];
  column_ += 4;
  return at + 4;
}

void Base64LineEncoder::encode(const unsigned char* data, std::size_t size, std::string& out) {
  const std::size_t groups = (heldCount_ + size) / 3;
  // Room for every group and for a line break before at most one group in 19.
  const std::size_t start = out.size();
  out.resize(start + groups * 4 + (groups / (kLineLength / 4) + 1) * 2);
  char* at = &out[start];

  if (heldCount_ > 0 && heldCount_ + size >= 3) {
    unsigned char group[3] = {held_[0], held_[1], 0};
    const std::size_t take = 3 - heldCount_;
    for (std::size_t i = 0; i < take; ++i) group[heldCount_ + i] = data[i];
    at = putGroup(at, group);
    data += take;
    size -= take;
    heldCount_ = 0;
  }
  for (; size >= 3; data += 3, size -= 3) at = putGroup(at, data);
  for (std::size_t i = 0; i < size; ++i) held_[heldCount_++] = data[i];

  out.resize(static_cast<std::size_t>(at - out.data()));
}

void Base64LineEncoder::finish(std::string& out) {
  if (heldCount_ > 0) {
    const unsigned char group[3] = {held_[0],
                                    heldCount_ > 1 ? held_[1] : static_cast<unsigned char>(0), 0};
    char text[6];
    char* end = putGroup(text, group);
    end[-1] = '=';
    if (heldCount_ == 1) end[-2] = '=';
    out.append(text, end);
  }
  reset();
}

void Base64LineEncoder::reset() noexcept {
  heldCount_ = 0;
  column_ = 0;
}

}  // namespace envoi::delivery
