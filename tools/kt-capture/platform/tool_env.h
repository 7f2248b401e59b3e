// tool_env.h - what kt-capture needs of its system, behind one small seam.
//
// The session, its lines, the summary, the exit statuses and the options
// are the same code on Linux and on Windows; what differs sits here, one
// file each beside the other: posix/tool_env_posix.cpp (dlopen, a
// non-blocking pipe and ppoll with SIGINT and SIGTERM open for the wake-up,
// fsync of files and folders, modes 0700 and 0600, setenv) and
// windows/tool_env_windows.cpp (LoadLibraryExW with the safe search order,
// an event and WaitForMultipleObjects, FlushFileBuffers, an access list for
// the owner alone, the console in UTF-8). SIGINT and SIGTERM against the
// console control handler are in signals.h, the terminal's key mode in
// terminal/terminal.h, each with a file per system in posix/ and windows/.
//
// The files the tool writes go through the FileSystem half (all of it
// forwarded to ktimg::systemFileSystem()), so a test can install its own
// ToolEnv, usually derived from ToolEnvWrapper, to count or fail syncs.
//
// Every method may be called from any thread at once.
#ifndef KT_TOOLS_PLATFORM_TOOL_ENV_H
#define KT_TOOLS_PLATFORM_TOOL_ENV_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Status.h"
#include "common/image/file_system.h"

namespace ktcap {

// What wakes the main thread from its wait: the event queue's pushes, the
// image writer's finished files, a signal or a Ctrl-C.
class Wakeup {
 public:
  virtual ~Wakeup() = default;
  // Any thread, also a POSIX signal handler: the wait ends, or the next one
  // ends at once; any number of wakes before a wait count as one.
  virtual void wake() = 0;
  // Main thread: waits up to `seconds` (infinity: as long as it takes) for
  // a wake, or with `withInput` for stdin to be readable or ended. On POSIX
  // SIGINT and SIGTERM are open during the wait alone. Takes the wakes that
  // came. Returns whether stdin can be read.
  virtual bool wait(double seconds, bool withInput) = 0;
};

class ToolEnv : public ktimg::FileSystemWrapper {
 public:
  ToolEnv() : FileSystemWrapper(ktimg::systemFileSystem()) {}

  // main's arguments as UTF-8 (on Windows from the system's UTF-16 copy of
  // the command line, not the code page's).
  virtual std::vector<std::string> arguments(int argc, char** argv) = 0;
  // The folder of the running program (UTF-8), or "" if unknown.
  virtual std::string programFolder() = 0;
  // The processors this process may run on; at least 1.
  virtual int processorCount() = 0;

  // Opens a library by its path (global: its symbols serve libraries loaded
  // later, and a later open by its name finds it). nullptr with the
  // loader's reason in *error.
  virtual void* openLibrary(const std::string& path, bool global, std::string* error) = 0;
  // A library already loaded, by its name (the plug-in's open of
  // "UFScannerC.dll" finds it so) or by its path; a reference that
  // closeLibrary drops. nullptr when none is loaded.
  virtual void* findLoadedLibrary(const std::string& nameOrPath) = 0;
  virtual void* findSymbol(void* library, const char* name) = 0;
  virtual void closeLibrary(void* library) = 0;

  // The process's environment, which the libraries it loads read.
  virtual void setVariable(const char* name, const std::string& value) = 0;
  virtual void unsetVariable(const char* name) = 0;

  // The main thread's wake-up; nullptr with the reason when none can be made.
  virtual std::unique_ptr<Wakeup> makeWakeup(std::string* error) = 0;

  // Whether stdin is open (else a file the tool opens could take its place).
  virtual bool stdinOpen() = 0;
  // Whether `out` (stdout or stderr) or stdin (nullptr) is a terminal.
  virtual bool isTerminal(std::FILE* out) = 0;
  // The terminal's width on stdout in columns; 0 when unknown.
  virtual int terminalColumns() = 0;
  // A console that takes escape codes whatever TERM says (Windows', once
  // prepareConsole turned them on); false on POSIX, where TERM tells.
  virtual bool consoleTakesEscapes(std::FILE* out) = 0;
  // First in main: stdout line-buffered (on Windows, whose C runtime has
  // no line buffering, fully: the console flushes each line), and the
  // console made ready for the tool's output (on Windows: UTF-8, so that
  // names show as they are, and escape codes on; both put back when the
  // tool ends).
  virtual void prepareConsole() = 0;

  // A regular file's bytes, at most `maxBytes` of them; false with the reason
  // ("not a regular file", "larger than N MiB", the system's text). A FIFO
  // or a device is never opened for reading.
  virtual bool readRegularFile(const std::string& path, long long maxBytes,
                               std::vector<unsigned char>* bytes, std::string* why) = 0;

  // session/paths.h's checkFolderOwner and privateFolderWarning: an error
  // when `dir` (or a link in its place) belongs to another user; "" when
  // only its owner can list it or write in it, else a warning that says who
  // else can and how to stop it: it holds fingerprints.
  virtual Status checkFolderOwner(const std::string& dir) = 0;
  virtual std::string privateFolderWarning(const std::string& dir) = 0;
};

// Forwards every call to another ToolEnv; tests derive from it.
class ToolEnvWrapper : public ToolEnv {
 public:
  explicit ToolEnvWrapper(ToolEnv* target) : target(target) {}
  int createTemporary(char* pattern, unsigned mode, std::string* error) override {
    return target->createTemporary(pattern, mode, error);
  }
  bool writeAll(int fd, const void* data, std::size_t size, std::string* error) override {
    return target->writeAll(fd, data, size, error);
  }
  bool syncFile(int fd, std::string* error) override { return target->syncFile(fd, error); }
  bool closeFile(int fd, std::string* error) override { return target->closeFile(fd, error); }
  bool renameOver(const std::string& from, const std::string& to, std::string* error) override {
    return target->renameOver(from, to, error);
  }
  void removeFile(const std::string& path) override { target->removeFile(path); }
  void syncFolder(const std::string& folder) override { target->syncFolder(folder); }
  bool makeFolder(const std::string& path, bool ownerOnly, bool* exists,
                  std::string* error) override {
    return target->makeFolder(path, ownerOnly, exists, error);
  }
  std::string temporaryFolder(const std::string& folder) override {
    return target->temporaryFolder(folder);
  }
  std::vector<std::string> arguments(int argc, char** argv) override {
    return target->arguments(argc, argv);
  }
  std::string programFolder() override { return target->programFolder(); }
  int processorCount() override { return target->processorCount(); }
  void* openLibrary(const std::string& path, bool global, std::string* error) override {
    return target->openLibrary(path, global, error);
  }
  void* findLoadedLibrary(const std::string& nameOrPath) override {
    return target->findLoadedLibrary(nameOrPath);
  }
  void* findSymbol(void* library, const char* name) override {
    return target->findSymbol(library, name);
  }
  void closeLibrary(void* library) override { target->closeLibrary(library); }
  void setVariable(const char* name, const std::string& value) override {
    target->setVariable(name, value);
  }
  void unsetVariable(const char* name) override { target->unsetVariable(name); }
  std::unique_ptr<Wakeup> makeWakeup(std::string* error) override {
    return target->makeWakeup(error);
  }
  bool stdinOpen() override { return target->stdinOpen(); }
  bool isTerminal(std::FILE* out) override { return target->isTerminal(out); }
  int terminalColumns() override { return target->terminalColumns(); }
  bool consoleTakesEscapes(std::FILE* out) override { return target->consoleTakesEscapes(out); }
  void prepareConsole() override { target->prepareConsole(); }
  bool readRegularFile(const std::string& path, long long maxBytes,
                       std::vector<unsigned char>* bytes, std::string* why) override {
    return target->readRegularFile(path, maxBytes, bytes, why);
  }
  Status checkFolderOwner(const std::string& dir) override { return target->checkFolderOwner(dir); }
  std::string privateFolderWarning(const std::string& dir) override {
    return target->privateFolderWarning(dir);
  }

 private:
  ToolEnv* target;
};

// The system's own. Lives for the whole process.
ToolEnv* defaultToolEnv();

// The ToolEnv in force; defaultToolEnv() unless a test replaced it.
ToolEnv* toolEnv();

// Replaces the ToolEnv in force (nullptr restores the default). For tests
// only: call it while no thread of the tool's runs.
void setToolEnvForTesting(ToolEnv* replacement);

}  // namespace ktcap

#endif  // KT_TOOLS_PLATFORM_TOOL_ENV_H
