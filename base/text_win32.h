// Text at the Win32 boundary: the program keeps UTF-8, the wide calls take
// UTF-16. Windows builds only.
#pragma once

#include <string>

namespace Platform {

std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);

}  // namespace Platform
