/* limits.h - the limits that the handheld stand-in tests, from the compiler's own
 * figures, so that they follow -mshort (the freestanding 68k runtime, runtime.c). */
#ifndef QF_RUNTIME_LIMITS_H
#define QF_RUNTIME_LIMITS_H

#define CHAR_BIT __CHAR_BIT__
#define SHRT_MAX __SHRT_MAX__
#define USHRT_MAX (__SHRT_MAX__ * 2U + 1U)
#define INT_MAX __INT_MAX__
#define UINT_MAX (__INT_MAX__ * 2U + 1U)
#define LONG_MAX __LONG_MAX__
#define ULONG_MAX (__LONG_MAX__ * 2UL + 1UL)

#endif
