/*
 * Maps short macro names to Clang's thread-safety attributes through one switch macro, so that
 * annotated code also builds with compilers that lack them. The attributes serve compile-time
 * checks and do no locking themselves.
 */
#pragma once

// Clang's thread-safety annotations: which mutex guards which data, what a function needs held.
// Clang checks them (-Wthread-safety); other compilers see nothing.
#if defined(__clang__)
#define QM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QM_THREAD_ANNOTATION(x)
#endif

#define QM_CAPABILITY(x) QM_THREAD_ANNOTATION(capability(x))
#define QM_SCOPED_CAPABILITY QM_THREAD_ANNOTATION(scoped_lockable)
#define QM_GUARDED_BY(x) QM_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points to, whereas QM_GUARDED_BY guards the variable itself.
#define QM_PT_GUARDED_BY(x) QM_THREAD_ANNOTATION(pt_guarded_by(x))
#define QM_ACQUIRED_BEFORE(...) QM_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QM_ACQUIRED_AFTER(...) QM_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QM_REQUIRES(...) QM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QM_ACQUIRE(...) QM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QM_RELEASE(...) QM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QM_TRY_ACQUIRE(...) QM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QM_EXCLUDES(...) QM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QM_RETURN_CAPABILITY(x) QM_THREAD_ANNOTATION(lock_returned(x))
#define QM_ASSERT_CAPABILITY(x) QM_THREAD_ANNOTATION(assert_capability(x))
// Switches the check off for one function, whose locking then has to be verified by reading it.
#define QM_NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ANNOTATION(no_thread_safety_analysis)
