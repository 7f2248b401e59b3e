// windows_text.h - UTF-8 and Windows' UTF-16, and the system's own texts of
// its error codes, for the Windows files of the tools (header only).
#ifndef KT_COMMON_IMAGE_WINDOWS_WINDOWS_TEXT_H
#define KT_COMMON_IMAGE_WINDOWS_WINDOWS_TEXT_H

#include <windows.h>

#include <string>

namespace ktimg {

inline std::wstring wideOf(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int chars =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], chars);
  }
  return wide;
}

inline std::string utf8Of(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], bytes,
                        nullptr, nullptr);
  }
  return utf8;
}

// The system's text for a GetLastError() code, without its closing period
// and line end, as strerror's are: "The system cannot find the path
// specified"; "error N" when the system has none.
inline std::string systemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD chars = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = chars > 0 && text != nullptr ? std::wstring(text, chars) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : utf8Of(message);
}

}  // namespace ktimg

#endif  // KT_COMMON_IMAGE_WINDOWS_WINDOWS_TEXT_H
