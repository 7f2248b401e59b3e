// MsHostRuntime.h - the little a host built in the Microsoft ABI without a
// C runtime needs: the kernel32 functions it calls, memory and string
// helpers, console output and a bounded wait. Only the test host includes it.
#ifndef KT_TESTS_WINDOWS_MSHOSTRUNTIME_H
#define KT_TESTS_WINDOWS_MSHOSTRUNTIME_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
typedef void* HostHandle;
__declspec(dllimport) HostHandle
    __stdcall LoadLibraryExW(const wchar_t* name, HostHandle file, unsigned long flags);
__declspec(dllimport) void* __stdcall GetProcAddress(HostHandle module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(HostHandle module);
__declspec(dllimport) HostHandle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HostHandle file, const void* bytes,
                                              unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) void __stdcall Sleep(unsigned long ms);
__declspec(dllimport) uint64_t __stdcall GetTickCount64();
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId();
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) HostHandle __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(HostHandle module, wchar_t* path,
                                                                 unsigned long size);
__declspec(dllimport) int __stdcall SetEnvironmentVariableW(const wchar_t* name,
                                                            const wchar_t* value);
__declspec(dllimport) int __stdcall GetHandleInformation(HostHandle handle, unsigned long* flags);

}

// The compiler may emit calls to these for copies and clears; with no C
// runtime the program has them from here (each program is one source file,
// so each gets one definition).
extern "C" void* memset(void* target, int value, size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(target);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return target;
}

extern "C" void* memcpy(void* target, const void* source, size_t size) {
  unsigned char* to = static_cast<unsigned char*>(target);
  const unsigned char* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < size; ++i) to[i] = from[i];
  return target;
}

// LoadLibraryExW: the program's own folder, System32 and added folders,
// never the current folder.
constexpr unsigned long kLoadSafely = 0x00001000;
// The same, with the DLL's own folder searched first for what it imports
// (the path must be absolute).
constexpr unsigned long kLoadDllFolderFirst = 0x00001000 | 0x00000100;
constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);

namespace host {

inline size_t length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

inline bool equal(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  size_t i = 0;
  for (; a[i] != '\0' && a[i] == b[i]; ++i) {
  }
  return a[i] == b[i];
}

// Copies `text` into `out` (size bytes), cut and NUL-terminated.
inline void copy(char* out, size_t size, const char* text) {
  size_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; ++i) out[i] = text[i];
  out[i] = '\0';
}

inline void write(const char* text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(length(text)), &written,
            nullptr);
}

inline void writeNumber(int64_t value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  uint64_t rest = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Divided by 10 in 16-bit pieces: a 32-bit host without a C runtime has
  // no 64-bit division (the compiler would call the runtime's __aulldiv).
  do {
    uint32_t remainder = 0;
    uint64_t quotient = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
      const uint32_t piece = (remainder << 16) | static_cast<uint32_t>((rest >> shift) & 0xFFFF);
      quotient |= static_cast<uint64_t>(piece / 10) << shift;
      remainder = piece % 10;
    }
    digits[n++] = static_cast<char>('0' + remainder);
    rest = quotient;
  } while (rest != 0);
  char text[26];
  int t = 0;
  if (negative) text[t++] = '-';
  while (n > 0) text[t++] = digits[--n];
  text[t] = '\0';
  write(text);
}

// Polls `done` every millisecond until it holds or `ms` have passed.
template <typename Done>
bool waitUntil(Done done, uint64_t ms = 15000) {
  const uint64_t end = GetTickCount64() + ms;
  while (!done()) {
    if (GetTickCount64() > end) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace host

// True when the program's command line holds `word` (which cases pick the
// part to run by, e.g. L" session").
inline bool commandLineHas(const wchar_t* word) {
  const wchar_t* line = GetCommandLineW();
  for (const wchar_t* at = line; *at != 0; ++at) {
    size_t i = 0;
    while (word[i] != 0 && at[i] == word[i]) ++i;
    if (word[i] == 0) return true;
  }
  return false;
}

#endif  // KT_TESTS_WINDOWS_MSHOSTRUNTIME_H
