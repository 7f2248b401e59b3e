// Built into every program that links the live view, under ThreadSanitizer
// only (KT_SANITIZE=thread). Debian's cpp-httplib is a shared library built
// without ThreadSanitizer: the sanitizer sees its memcpy and memcmp calls
// through its interceptors but not the library's own synchronization, and
// reports races between the server's worker threads that it cannot judge.
// The suppression covers calls made from that library only; the live
// view's handlers, queues and hub are instrumented and still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
