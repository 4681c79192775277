// Attachment types by file-name extension.
#include "delivery/mime_types.hpp"

#include <cctype>

namespace envoi::delivery {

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
    std::string extension = fileName.substr(dot);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Known& k : known)
      if (extension == k.extension) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace envoi::delivery
