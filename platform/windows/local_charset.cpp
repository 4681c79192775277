// The local character set on Windows: the ANSI code page's.
#include "platform/local_charset.hpp"

#include <windows.h>

namespace envoi::platform {

std::string localCharset() {
  const UINT page = GetACP();
  // The Windows code pages for Thai and the European and Middle Eastern scripts.
  if (page == 874 || (page >= 1250 && page <= 1258)) return "windows-" + std::to_string(page);
  switch (page) {
    case 932:
      return "Shift_JIS";
    case 936:
      return "GBK";
    case 949:
      return "EUC-KR";
    case 950:
      return "Big5";
    default:  // UTF-8 (65001) needs no name of its own; others have none known here
      return {};
  }
}

}  // namespace envoi::platform
