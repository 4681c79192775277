// The attachment's name, its type by file-name extension, and its
// Content-Disposition line.
#include "delivery/message/attachment_part.hpp"

#include <cstring>
#include <vector>

#include "base/ascii.hpp"
#include "base/hex_digits.hpp"
#include "delivery/message/header_text.hpp"

namespace envoi::delivery {
namespace {

// A parameter on a line of its own: the folding space before it and the
// ";" that may follow it.
constexpr std::size_t kParameterFrame = 2;

bool isPrintableAscii(const std::string& text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// The name as a sequence of characters, each whole UTF-8 text: control
// characters (C0, DEL, C1) and bytes that start no well-formed sequence
// become "_".
std::vector<std::string> safeCharacters(const std::string& name) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8SequenceAt(name, i);
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (length == 0 || c < 0x20 || c == 0x7F || c1) {
      characters.emplace_back("_");
      i += length == 0 ? 1 : length;
    } else {
      characters.push_back(name.substr(i, length));
      i += length;
    }
  }
  return characters;
}

// A character inside a quoted string.
std::string quoted(const std::string& character) {
  return character == "\"" || character == "\\" ? "\\" + character : character;
}

// A character in RFC 2231's extended value: attribute characters as they
// are, every other byte as "%" and two hexadecimal digits.
std::string percentEncoded(const std::string& character) {
  static const char kAttributeChars[] = "!#$&+-.^_`|~";
  std::string out;
  for (const char ch : character) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (isAsciiLetterOrDigit(ch) || (c != 0 && std::strchr(kAttributeChars, ch) != nullptr)) {
      out += ch;
    } else {
      out += '%';
      appendHexByte(out, c);
    }
  }
  return out;
}

// The file name as RFC 2231 continuations: "filename*0" `marker` "=" `start`
// and the first pieces, "filename*1" `marker` "=" and the next, and so on,
// each value between two `quote`s, cut between pieces so that every
// parameter keeps within 78 columns on a line of its own.
std::vector<std::string> continuations(const std::vector<std::string>& pieces,
                                       const std::string& marker, const std::string& start,
                                       const std::string& quote) {
  std::vector<std::string> parameters;
  std::string parameter;
  const auto open = [&] {
    const std::size_t n = parameters.size();
    parameter = "filename*" + std::to_string(n) + marker + "=" + (n == 0 ? start : "") + quote;
  };
  open();
  bool empty = true;
  for (const std::string& piece : pieces) {
    if (!empty &&
        parameter.size() + piece.size() + quote.size() + kParameterFrame > kHeaderFoldAt) {
      parameters.push_back(parameter + quote);
      open();
    }
    parameter += piece;
    empty = false;
  }
  parameters.push_back(parameter + quote);
  return parameters;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) out += piece;
  return out;
}

}  // namespace

std::string attachmentType(const std::string& fileName) {
  struct Known {
    const char* extension;
    const char* type;
  };
  static const Known known[] = {{".gif", "image/gif"},       {".jpg", "image/jpeg"},
                                {".jpeg", "image/jpeg"},     {".png", "image/png"},
                                {".svg", "image/svg+xml"},   {".txt", "text/plain"},
                                {".htm", "text/html"},       {".html", "text/html"},
                                {".pdf", "application/pdf"}, {".xml", "application/xml"}};
  const auto dot = fileName.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = asciiLowered(fileName.substr(dot));
    for (const Known& k : known)
      if (extension == k.extension) return k.type;
  }
  return "application/octet-stream";
}

namespace {

// The file-name parameters of a name of printable ASCII: quoted, cut into
// continuations only beyond what a line holds.
std::vector<std::string> quotedNameParameters(const std::vector<std::string>& characters) {
  std::vector<std::string> pieces;
  for (const std::string& c : characters) pieces.push_back(quoted(c));
  const std::string whole = "filename=\"" + joined(pieces) + "\"";
  if (whole.size() + kParameterFrame <= kLineLimit) return {whole};
  return continuations(pieces, "", "", "\"");
}

// The file-name parameters of any other name: percent-encoded first, then a
// quoted fallback with one "_" for each character that is not printable
// ASCII, only its end (with the extension) when the whole would not fit.
std::vector<std::string> encodedNameParameters(const std::vector<std::string>& characters) {
  std::vector<std::string> encoded;
  for (const std::string& c : characters) encoded.push_back(percentEncoded(c));
  const std::string whole = "filename*=UTF-8''" + joined(encoded);
  std::vector<std::string> parameters;
  if (whole.size() + kParameterFrame <= kHeaderFoldAt)
    parameters.push_back(whole);
  else
    parameters = continuations(encoded, "*", "UTF-8''", "");
  const std::size_t room = kLineLimit - kParameterFrame - std::strlen("filename=\"\"");
  std::string value;
  for (auto c = characters.rbegin(); c != characters.rend(); ++c) {
    const std::string piece = isPrintableAscii(*c) ? quoted(*c) : "_";
    if (value.size() + piece.size() > room) break;
    value.insert(0, piece);
  }
  parameters.push_back("filename=\"" + value + "\"");
  return parameters;
}

}  // namespace

std::string attachmentDisposition(const std::string& fileName) {
  std::string line = "Content-Disposition: attachment";
  if (fileName.empty()) return line;
  const std::vector<std::string> characters = safeCharacters(fileName);
  const std::vector<std::string> parameters = isPrintableAscii(joined(characters))
                                                  ? quotedNameParameters(characters)
                                                  : encodedNameParameters(characters);
  std::size_t column = line.size();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // "; " and the parameter, and the ";" of the next one if there is one.
    const std::size_t added = 2 + parameters[i].size() + (i + 1 < parameters.size() ? 1 : 0);
    line += ';';
    if (column + added <= kHeaderFoldAt) {
      line += ' ';
      column += 2 + parameters[i].size();
    } else {
      line += "\r\n ";
      column = 1 + parameters[i].size();
    }
    line += parameters[i];
  }
  return line;
}

std::string baseName(const std::string& path) {
  const auto last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  return path.substr(last + 1);
}

}  // namespace envoi::delivery
