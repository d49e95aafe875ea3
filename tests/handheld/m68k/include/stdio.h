/* stdio.h - the part of <stdio.h> that the handheld harness and stand-in use, for the
 * freestanding 68k runtime (runtime.c). */
#ifndef QF_RUNTIME_STDIO_H
#define QF_RUNTIME_STDIO_H

#include <stddef.h>

typedef struct QfFile FILE;

extern FILE *stdout, *stderr;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

FILE *fopen(const char *path, const char *mode);
int fclose(FILE *f);
size_t fread(void *buffer, size_t size, size_t count, FILE *f);
size_t fwrite(const void *buffer, size_t size, size_t count, FILE *f);
int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
int fflush(FILE *f);
int printf(const char *format, ...);
int fprintf(FILE *f, const char *format, ...);

#endif
