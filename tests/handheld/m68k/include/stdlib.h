/* stdlib.h - the part of <stdlib.h> that the handheld harness and stand-in use, for the
 * freestanding 68k runtime (runtime.c). */
#ifndef QF_RUNTIME_STDLIB_H
#define QF_RUNTIME_STDLIB_H

#include <stddef.h>

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *p, size_t size);
void free(void *p);
void abort(void) __attribute__((noreturn));
void exit(int status) __attribute__((noreturn));
unsigned long strtoul(const char *text, char **end, int base);
long strtol(const char *text, char **end, int base);

#endif
