// Attachment types by file-name extension.
#include "delivery/mime_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace envoi::delivery {
namespace {

TEST(AttachmentType, FollowsTheExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "application/pdf"},
      {"REPORT.PDF", "application/pdf"},
      {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"notes.txt", "text/plain"},
      {"a.htm", "text/html"},
      {"a.html", "text/html"},
      {"a.xml", "application/xml"},
      {"data.bin", "application/octet-stream"},
      {"archive.pdf.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"pdf", "application/octet-stream"},
      {".pdf", "application/pdf"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(attachmentType(name), type);
  }
}

}  // namespace
}  // namespace envoi::delivery
