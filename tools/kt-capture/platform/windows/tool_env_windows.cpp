// tool_env_windows.cpp - kt-capture's ToolEnv on Windows (see tool_env.h).
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/image/windows/windows_text.h"
#include "platform/tool_env.h"

namespace ktcap {
namespace {

using ktimg::systemErrorText;
using ktimg::utf8Of;
using ktimg::wideOf;

// LoadLibraryExW: a path from its own folder first, then the safe ones;
// never the current folder or PATH.
constexpr DWORD kLoadPath = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// How often a wait for a pipe on stdin looks at it: a pipe has no handle
// to wait on for data.
constexpr DWORD kPipeLookMs = 10;

// An auto-reset event: SetEvent wakes the wait, and any number of wakes
// before it count as one. Each SetEvent is a system call (under Wine a
// round trip to its server), so only the first wake after a wait sets it:
// the rest find it set already.
class EventWakeup : public Wakeup {
 public:
  explicit EventWakeup(HANDLE event) : event(event) {}
  ~EventWakeup() override { CloseHandle(event); }

  void wake() override {
    if (!pending.exchange(true)) SetEvent(event);
  }

  bool wait(double seconds, bool withInput) override {
    const bool ready = waitForWake(seconds, withInput);
    // The wakes so far are taken: the caller looks at the queue next, so a
    // wake from now on sets the event again.
    pending.exchange(false);  // reads the wakes' writes: what they queued is seen
    return ready;
  }

 private:
  bool waitForWake(double seconds, bool withInput) {
    if (pending.load()) {
      // Woken already: the event is set, or about to be; take it.
      WaitForSingleObject(event, 0);
      return withInput && inputReady();
    }
    if (seconds < 0.0) seconds = 0.0;
    const ULONGLONG start = GetTickCount64();
    const bool limited = std::isfinite(seconds);
    const ULONGLONG total = limited ? static_cast<ULONGLONG>(std::ceil(seconds * 1000.0)) : 0;
    auto left = [&]() -> DWORD {
      if (!limited) return INFINITE;
      const ULONGLONG spent = GetTickCount64() - start;
      return spent >= total ? 0 : static_cast<DWORD>(total - spent);
    };
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD type = withInput ? GetFileType(input) : FILE_TYPE_UNKNOWN;
    if (!withInput || input == nullptr || input == INVALID_HANDLE_VALUE) {
      WaitForSingleObject(event, left());
      return false;
    }
    if (type == FILE_TYPE_DISK) return true;  // a file can always be read
    for (;;) {
      if (type == FILE_TYPE_CHAR) {
        const HANDLE both[2] = {event, input};
        const DWORD got = WaitForMultipleObjects(2, both, FALSE, left());
        if (got != WAIT_OBJECT_0 + 1) return false;  // woken, or the time is up
        if (keyWaiting(input)) return true;
      } else {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
          return true;  // data, or the pipe has ended
        }
        const DWORD slice = left() < kPipeLookMs ? left() : kPipeLookMs;
        if (WaitForSingleObject(event, slice) == WAIT_OBJECT_0) return false;
      }
      if (left() == 0) return false;
    }
  }

  // Whether stdin can be read now, without waiting.
  static bool inputReady() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(input);
    if (type == FILE_TYPE_DISK) return true;
    if (type == FILE_TYPE_CHAR) return keyWaiting(input);
    DWORD available = 0;
    return !PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0;
  }

  // Whether a key that reads as a character waits on the console; the other
  // console events (a key let go, the mouse, focus) are taken away, so that
  // a read does not block on them.
  static bool keyWaiting(HANDLE input) {
    for (;;) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!PeekConsoleInputW(input, &record, 1, &count) || count == 0) return false;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          record.Event.KeyEvent.uChar.UnicodeChar != 0) {
        return true;
      }
      ReadConsoleInputW(input, &record, 1, &count);
    }
  }

  const HANDLE event;
  std::atomic<bool> pending{false};  // a wake since the last wait ended
};

HANDLE handleOf(std::FILE* out) {
  return GetStdHandle(out == nullptr  ? STD_INPUT_HANDLE
                      : out == stderr ? STD_ERROR_HANDLE
                                      : STD_OUTPUT_HANDLE);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The console's code page and modes as the tool found them, put back when
// it ends.
UINT gOutputCodePage = 0;
DWORD gOutputMode = 0;
DWORD gErrorMode = 0;
bool gEscapes = false;  // both of the tool's consoles take escape codes

void putConsoleBack() {
  if (gOutputCodePage != 0) SetConsoleOutputCP(gOutputCodePage);
  if (gEscapes) {
    SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), gOutputMode);
    SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), gErrorMode);
  }
}

class WindowsToolEnv : public ToolEnv {
 public:
  std::vector<std::string> arguments(int argc, char** argv) override {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(utf8Of(wide[i]));
    LocalFree(wide);
    return out;
  }

  std::string programFolder() override {
    std::wstring path(32768, L'\0');
    const DWORD chars = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(chars);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : utf8Of(path.substr(0, slash));
  }

  int processorCount() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }

  void* openLibrary(const std::string& path, bool, std::string* error) override {
    // A module is global on Windows: a later load by its name finds it.
    wchar_t full[32768];
    const std::wstring wide = wideOf(path);
    const DWORD chars = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    const HMODULE module =
        LoadLibraryExW(chars > 0 && chars < 32768 ? full : wide.c_str(), nullptr, kLoadPath);
    if (module == nullptr) *error = systemErrorText(GetLastError());
    return reinterpret_cast<void*>(module);
  }

  void* findLoadedLibrary(const std::string& nameOrPath) override {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(0, wideOf(nameOrPath).c_str(), &module)) return nullptr;
    return reinterpret_cast<void*>(module);
  }

  void* findSymbol(void* library, const char* name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
  }

  void closeLibrary(void* library) override { FreeLibrary(static_cast<HMODULE>(library)); }

  void setVariable(const char* name, const std::string& value) override {
    // The C runtime's copy, which getenv reads, and the process's.
    _wputenv_s(wideOf(name).c_str(), wideOf(value).c_str());
    SetEnvironmentVariableW(wideOf(name).c_str(), wideOf(value).c_str());
  }

  void unsetVariable(const char* name) override {
    _wputenv_s(wideOf(name).c_str(), L"");
    SetEnvironmentVariableW(wideOf(name).c_str(), nullptr);
  }

  std::unique_ptr<Wakeup> makeWakeup(std::string* error) override {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
      *error = "cannot make an event: " + systemErrorText(GetLastError());
      return nullptr;
    }
    return std::make_unique<EventWakeup>(event);
  }

  bool stdinOpen() override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input != nullptr && input != INVALID_HANDLE_VALUE && _get_osfhandle(0) != -1;
  }

  bool isTerminal(std::FILE* out) override { return isConsole(handleOf(out)); }

  int terminalColumns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  bool consoleTakesEscapes(std::FILE* out) override { return gEscapes && isConsole(handleOf(out)); }

  void prepareConsole() override {
    // _IOLBF would be full buffering here, and a size of 0 is refused.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    // UTF-8 out, so that the names the tool prints (from the SDK, the
    // command line, the file system) show as they are.
    if (isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) || isConsole(GetStdHandle(STD_ERROR_HANDLE))) {
      gOutputCodePage = GetConsoleOutputCP();
      SetConsoleOutputCP(CP_UTF8);
    }
    // Escape codes, for the progress line and the colors, where the console
    // takes them (Windows 10 and later).
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (GetConsoleMode(output, &gOutputMode) && GetConsoleMode(error, &gErrorMode) &&
        SetConsoleMode(output, gOutputMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
        SetConsoleMode(error, gErrorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      gEscapes = true;
    } else {
      SetConsoleMode(output, gOutputMode);
    }
    std::atexit(putConsoleBack);
  }

  bool readRegularFile(const std::string& path, long long maxBytes,
                       std::vector<unsigned char>* bytes, std::string* why) override {
    const HANDLE file = CreateFileW(wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      *why = systemErrorText(GetLastError());
      return false;
    }
    LARGE_INTEGER size;
    bool ok = false;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
      *why = "not a regular file";
    } else if (size.QuadPart > maxBytes) {
      *why = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
    } else {
      bytes->resize(static_cast<std::size_t>(size.QuadPart));
      std::size_t done = 0;
      ok = true;
      while (ok && done < bytes->size()) {
        const std::size_t left = bytes->size() - done;
        DWORD got = 0;
        if (!ReadFile(file, bytes->data() + done,
                      left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), &got, nullptr)) {
          *why = systemErrorText(GetLastError());
          ok = false;
        } else if (got == 0) {
          *why = "it shrank while it was read";
          ok = false;
        }
        done += got;
      }
    }
    CloseHandle(file);
    return ok;
  }

  Status checkFolderOwner(const std::string& dir) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    const DWORD got =
        GetNamedSecurityInfoW(wideOf(dir).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &owner, nullptr, nullptr, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) {
      return Status::error("cannot check '" + dir + "': " + systemErrorText(got));
    }
    const bool mine = owner == nullptr || trusted(owner);
    const std::string name = mine ? std::string() : nameOf(owner);
    LocalFree(descriptor);
    if (mine) return Status();
    return Status::error("'" + dir + "' belongs to another user (" + name +
                         "), who could read, replace or plant its files; choose a folder of your "
                         "own with --out");
  }

  std::string privateFolderWarning(const std::string& dir) override {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL acl = nullptr;
    PSID owner = nullptr;
    if (GetNamedSecurityInfoW(wideOf(dir).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return std::string();
    }
    std::string others;
    // No list at all lets everyone in.
    if (acl == nullptr) others = "Everyone";
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(acl, i, &entry)) continue;
      const ACE_HEADER* header = static_cast<ACE_HEADER*>(entry);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      const ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      const bool lists = (allowed->Mask & (FILE_LIST_DIRECTORY | GENERIC_READ | GENERIC_ALL)) != 0;
      if (!lists || (owner != nullptr && EqualSid(sid, owner)) || trusted(sid)) continue;
      if (!others.empty()) others += ", ";
      others += nameOf(sid);
    }
    LocalFree(descriptor);
    if (others.empty()) return std::string();
    return "warning: '" + dir + "' can be listed by " + others +
           "; its images are owner-only, but it holds fingerprints: a folder of your own "
           "(under your profile) keeps them private";
  }

 private:
  // The system itself, administrators and the user running the tool.
  static bool trusted(PSID sid) {
    if (IsWellKnownSid(sid, WinLocalSystemSid) ||
        IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerSid)) {
      return true;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size > 0 ? size : 1);
    const bool mine = GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
                      EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    CloseHandle(token);
    return mine;
  }

  static std::string nameOf(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameChars = 256;
    DWORD domainChars = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use)) {
      return utf8Of(name);
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "another user";
    const std::string out = utf8Of(text);
    LocalFree(text);
    return out;
  }
};

}  // namespace

ToolEnv* defaultToolEnv() {
  static WindowsToolEnv env;
  return &env;
}

}  // namespace ktcap
