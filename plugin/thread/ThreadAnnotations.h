// ThreadAnnotations.h - clang thread-safety annotations; no-ops elsewhere.
// With clang and -Wthread-safety the compiler checks that guarded fields are
// touched only with their lock held.
#ifndef KT_THREAD_ANNOTATIONS_H
#define KT_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define KT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KT_THREAD_ANNOTATION(x)
#endif

#define KT_CAPABILITY(x) KT_THREAD_ANNOTATION(capability(x))
#define KT_SCOPED_CAPABILITY KT_THREAD_ANNOTATION(scoped_lockable)
#define KT_GUARDED_BY(x) KT_THREAD_ANNOTATION(guarded_by(x))
#define KT_PT_GUARDED_BY(x) KT_THREAD_ANNOTATION(pt_guarded_by(x))
#define KT_REQUIRES(...) KT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KT_EXCLUDES(...) KT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KT_ACQUIRE(...) KT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KT_RELEASE(...) KT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KT_TRY_ACQUIRE(...) KT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KT_RETURN_CAPABILITY(x) KT_THREAD_ANNOTATION(lock_returned(x))
#define KT_NO_THREAD_SAFETY_ANALYSIS KT_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // KT_THREAD_ANNOTATIONS_H
