// Built into every program that links the live view, under ThreadSanitizer
// only (KT_SANITIZE=thread). Debian's libmicrohttpd (and cpp-httplib, which
// the live view's benchmark uses as its client) are shared libraries built
// without ThreadSanitizer: the sanitizer sees their memcpy and memcmp calls
// through its interceptors but not all of their own synchronization (an
// eventfd wakes the server's loop), and reports races that it cannot judge.
// The suppression covers calls made from those libraries only; the live
// view's handlers, queues and hub are instrumented and still checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libmicrohttpd.so\ncalled_from_lib:libcpp-httplib.so\n";
}
