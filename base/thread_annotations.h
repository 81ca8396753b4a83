/*
 * Maps short macros onto Clang's lock attributes through one wrapper, so the compiler test stands
 * in a single place. Types are marked as capabilities, data as guarded by one, and functions by
 * what they require, acquire or release. The marks work at compile time and lock nothing
 * themselves.
 */
#pragma once

// Clang's thread-safety analysis (-Wthread-safety) checks that a member
// marked VO_GUARDED_BY(mu) is touched only with mu held. Other compilers see
// nothing.
#if defined(__clang__)
#define VO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VO_THREAD_ANNOTATION(x)
#endif

#define VO_CAPABILITY(x) VO_THREAD_ANNOTATION(capability(x))
#define VO_SCOPED_CAPABILITY VO_THREAD_ANNOTATION(scoped_lockable)
#define VO_GUARDED_BY(x) VO_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to, not the pointer itself.
#define VO_PT_GUARDED_BY(x) VO_THREAD_ANNOTATION(pt_guarded_by(x))
#define VO_REQUIRES(...) VO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VO_REQUIRES_SHARED(...) VO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VO_EXCLUDES(...) VO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VO_ACQUIRE(...) VO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VO_ACQUIRE_SHARED(...) VO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define VO_TRY_ACQUIRE(...) VO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VO_RELEASE(...) VO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VO_RELEASE_SHARED(...) VO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VO_RELEASE_GENERIC(...) VO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define VO_ASSERT_CAPABILITY(x) VO_THREAD_ANNOTATION(assert_capability(x))
#define VO_NO_THREAD_SAFETY_ANALYSIS VO_THREAD_ANNOTATION(no_thread_safety_analysis)
