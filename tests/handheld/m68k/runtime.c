/* runtime.c - a freestanding C runtime for the handheld tests on the 68k under Linux's
 * user-mode emulation: start-up, the few C library routines that harness.c and standin.c
 * call, and the arithmetic helpers gcc calls for the 68000.
 *
 * The 68k C library that Debian ships assumes a 32-bit int; a program built with -mshort
 * (a 16-bit int, as on the handheld) cannot link against it. This file is built with the
 * same flags as the code it serves, so it is right under either int size: every width
 * that matters is spelt long (32 bits on the 68k either way), and int is used only where
 * the C library's interface says int. It talks to the kernel with raw system calls
 * (trap #0; number in d0, arguments in d1 to d3) and takes its heap with brk.
 *
 * Only what the tests need: printf handles %d %u %x %X %c %s with l, a width, a 0 flag
 * and a precision (also as *); files are read or written whole, unbuffered; free never
 * gives memory back. Built with -std=gnu89 -ffreestanding -nostdinc -nostdlib.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- system calls ------------------------------------------------------------------ */

enum { kSysExit = 1, kSysRead = 3, kSysWrite = 4, kSysOpen = 5, kSysClose = 6, kSysLseek = 19, kSysBrk = 45 };

#define QF_O_RDONLY 0L
#define QF_O_WRONLY 1L
#define QF_O_CREAT 0100L
#define QF_O_TRUNC 01000L

static long Syscall(long number, long a, long b, long c) {
    register long d0 __asm__("d0") = number;
    register long d1 __asm__("d1") = a;
    register long d2 __asm__("d2") = b;
    register long d3 __asm__("d3") = c;
    __asm__ volatile("trap #0" : "+d"(d0) : "d"(d1), "d"(d2), "d"(d3) : "memory");
    return d0;
}

/* Writes all of n bytes; false when the kernel refuses. */
static int WriteAll(long fd, const char *p, unsigned long n) {
    while (n > 0) {
        long done = Syscall(kSysWrite, fd, (long)p, (long)n);
        if (done <= 0) return 0;
        p += done;
        n -= (unsigned long)done;
    }
    return 1;
}

/* ---- arithmetic helpers ------------------------------------------------------------ */
/* The 68000 has 16-bit multiply and divide only; gcc calls these for 32-bit operands,
 * passing and answering 32-bit values whatever the int size. */

long __mulsi3(long a, long b);
unsigned long __udivsi3(unsigned long a, unsigned long b);
unsigned long __umodsi3(unsigned long a, unsigned long b);
long __divsi3(long a, long b);
long __modsi3(long a, long b);

long __mulsi3(long a, long b) {
    unsigned long x = (unsigned long)a, y = (unsigned long)b, r = 0;
    while (y) {
        if (y & 1) r += x;
        x <<= 1;
        y >>= 1;
    }
    return (long)r;
}

/* Quotient and remainder by shift and subtract; a divisor of 0 gives all ones. */
static unsigned long DivMod(unsigned long a, unsigned long b, unsigned long *remainder) {
    unsigned long q = 0, r = 0;
    int bit;
    if (b == 0) {
        *remainder = a;
        return ~0UL;
    }
    for (bit = 31; bit >= 0; --bit) {
        r = (r << 1) | ((a >> bit) & 1);
        if (r >= b) {
            r -= b;
            q |= 1UL << bit;
        }
    }
    *remainder = r;
    return q;
}

unsigned long __udivsi3(unsigned long a, unsigned long b) {
    unsigned long r;
    return DivMod(a, b, &r);
}

unsigned long __umodsi3(unsigned long a, unsigned long b) {
    unsigned long r;
    DivMod(a, b, &r);
    return r;
}

static unsigned long Magnitude(long v) { return v < 0 ? 0UL - (unsigned long)v : (unsigned long)v; }

long __divsi3(long a, long b) {
    unsigned long r, q = DivMod(Magnitude(a), Magnitude(b), &r);
    return (a < 0) != (b < 0) ? -(long)q : (long)q;
}

long __modsi3(long a, long b) {
    unsigned long r;
    DivMod(Magnitude(a), Magnitude(b), &r);
    return a < 0 ? -(long)r : (long)r;
}

/* ---- strings and memory ------------------------------------------------------------ */

void *memset(void *p, int c, size_t n) {
    unsigned char *b = (unsigned char *)p;
    while (n--) *b++ = (unsigned char)c;
    return p;
}

void *memcpy(void *to, const void *from, size_t n) { return memmove(to, from, n); }

void *memmove(void *to, const void *from, size_t n) {
    unsigned char *t = (unsigned char *)to;
    const unsigned char *f = (const unsigned char *)from;
    if (t < f) {
        while (n--) *t++ = *f++;
    } else {
        while (n--) t[n] = f[n];
    }
    return to;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char *s) {
    const char *e = s;
    while (*e) ++e;
    return (size_t)(e - s);
}

char *strcpy(char *to, const char *from) {
    char *t = to;
    while ((*t++ = *from++) != 0) {
    }
    return to;
}

char *strncpy(char *to, const char *from, size_t n) {
    size_t i = 0;
    for (; i < n && from[i]; ++i) to[i] = from[i];
    for (; i < n; ++i) to[i] = 0;
    return to;
}

char *strcat(char *to, const char *from) {
    strcpy(to + strlen(to), from);
    return to;
}

int strcmp(const char *a, const char *b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return (unsigned char)*a < (unsigned char)*b ? -1 : (unsigned char)*a > (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n && *a && *a == *b; --n, ++a, ++b) {
    }
    if (!n) return 0;
    return (unsigned char)*a < (unsigned char)*b ? -1 : (unsigned char)*a > (unsigned char)*b;
}

char *strchr(const char *s, int c) {
    for (;; ++s) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

char *strrchr(const char *s, int c) {
    const char *last = 0;
    for (;; ++s) {
        if (*s == (char)c) last = s;
        if (!*s) return (char *)last;
    }
}

static unsigned long Digits(const char *text, char **end, int base, int *negative) {
    unsigned long v = 0;
    const char *p = text;
    *negative = 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-' || *p == '+') *negative = *p++ == '-';
    for (;; ++p) {
        int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'z' ? *p - 'a' + 10
                : *p >= 'A' && *p <= 'Z' ? *p - 'A' + 10 : 99;
        if (d >= base) break;
        v = v * (unsigned long)base + (unsigned long)d;
    }
    if (end) *end = (char *)p;
    return v;
}

unsigned long strtoul(const char *text, char **end, int base) {
    int negative;
    unsigned long v = Digits(text, end, base ? base : 10, &negative);
    return negative ? 0UL - v : v;
}

long strtol(const char *text, char **end, int base) {
    int negative;
    unsigned long v = Digits(text, end, base ? base : 10, &negative);
    return negative ? -(long)v : (long)v;
}

/* ---- heap -------------------------------------------------------------------------- */
/* Blocks from the break, each after a header that holds its size. Addresses are summed as
 * numbers: under -mshort gcc keeps pointer offsets to 16 bits. */

typedef union {
    unsigned long size;
    double align;
} BlockHeader;

static char *heapEnd = 0, *heapTop = 0;

void *malloc(size_t size) {
    const unsigned long need = ((unsigned long)size + sizeof(BlockHeader) + 7) & ~7UL;
    BlockHeader *h;
    if (!heapTop) heapTop = heapEnd = (char *)Syscall(kSysBrk, 0, 0, 0);
    if ((unsigned long)(heapEnd - heapTop) < need) {
        const unsigned long grow = (need + 0xFFFFUL) & ~0xFFFFUL;
        char *wanted = (char *)((unsigned long)heapEnd + grow);
        if ((char *)Syscall(kSysBrk, (long)wanted, 0, 0) != wanted) return 0;
        heapEnd = wanted;
    }
    h = (BlockHeader *)heapTop;
    h->size = (unsigned long)size;
    heapTop = (char *)((unsigned long)heapTop + need);
    return h + 1;
}

void free(void *p) { (void)p; }

void *calloc(size_t count, size_t size) {
    const unsigned long total = (unsigned long)count * size;
    void *p;
    if (size && total / size != count) return 0;
    if (total > (size_t)-1) return 0;
    p = malloc((size_t)total);
    if (p) memset(p, 0, (size_t)total);
    return p;
}

void *realloc(void *p, size_t size) {
    void *grown;
    unsigned long old;
    if (!p) return malloc(size);
    memcpy(&old, (char *)p - sizeof(BlockHeader), sizeof old);
    grown = malloc(size);
    if (grown) memcpy(grown, p, (size_t)(old < size ? old : size));
    return grown;
}

/* ---- stdio ------------------------------------------------------------------------- */

struct QfFile {
    long fd;
    int buffered; /* stdout collects its output until fflush or exit */
    unsigned long used;
    char buffer[512];
};

static FILE outFile = {1, 1, 0, {0}}, errFile = {2, 0, 0, {0}};
FILE *stdout = &outFile, *stderr = &errFile;
static FILE openFiles[4];

int fflush(FILE *f) {
    int ok = WriteAll(f->fd, f->buffer, f->used);
    f->used = 0;
    return ok ? 0 : EOF;
}

static int Put(FILE *f, const char *p, unsigned long n) {
    if (!f->buffered) return WriteAll(f->fd, p, n);
    while (n > 0) {
        unsigned long room = sizeof f->buffer - f->used, take = n < room ? n : room;
        memcpy(f->buffer + f->used, p, (size_t)take);
        f->used += take;
        p += take;
        n -= take;
        if (f->used == sizeof f->buffer && fflush(f) != 0) return 0;
    }
    return 1;
}

FILE *fopen(const char *path, const char *mode) {
    unsigned i;
    long fd;
    for (i = 0; i < sizeof openFiles / sizeof openFiles[0]; ++i) {
        if (openFiles[i].fd) continue;
        fd = mode[0] == 'w' ? Syscall(kSysOpen, (long)path, QF_O_WRONLY | QF_O_CREAT | QF_O_TRUNC, 0644L)
                            : Syscall(kSysOpen, (long)path, QF_O_RDONLY, 0);
        if (fd < 0) return 0;
        openFiles[i].fd = fd;
        openFiles[i].buffered = 0;
        openFiles[i].used = 0;
        return &openFiles[i];
    }
    return 0;
}

int fclose(FILE *f) {
    long r = Syscall(kSysClose, f->fd, 0, 0);
    f->fd = 0;
    return r < 0 ? EOF : 0;
}

size_t fread(void *buffer, size_t size, size_t count, FILE *f) {
    const unsigned long total = (unsigned long)size * count;
    unsigned long done = 0;
    while (done < total) {
        long n = Syscall(kSysRead, f->fd, (long)((char *)buffer + done), (long)(total - done));
        if (n <= 0) break;
        done += (unsigned long)n;
    }
    return size ? (size_t)(done / size) : 0;
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *f) {
    return Put(f, (const char *)buffer, (unsigned long)size * count) ? count : 0;
}

int fseek(FILE *f, long offset, int whence) {
    return Syscall(kSysLseek, f->fd, offset, (long)whence) < 0 ? -1 : 0;
}

long ftell(FILE *f) { return Syscall(kSysLseek, f->fd, 0, SEEK_CUR); }

/* One conversion's digits, most significant first, into out (at least 12 bytes). */
static int Number(char *out, unsigned long v, unsigned base, int upper) {
    char reversed[12];
    int n = 0, i;
    do {
        unsigned d = (unsigned)(v % base);
        reversed[n++] = (char)(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        v /= base;
    } while (v);
    for (i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

static int Format(FILE *f, const char *format, va_list ap) {
    const char *p;
    for (p = format; *p; ++p) {
        char digits[13];
        const char *text = digits;
        long length = 0, width = 0, precision = -1;
        int isLong = 0, zero = 0, negative = 0;
        if (*p != '%') {
            Put(f, p, 1);
            continue;
        }
        ++p;
        if (*p == '0') zero = 1, ++p;
        for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = va_arg(ap, int);
                ++p;
            } else {
                for (precision = 0; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
            }
        }
        if (*p == 'l') isLong = 1, ++p;
        switch (*p) {
            case 'd': {
                long v = isLong ? va_arg(ap, long) : (long)va_arg(ap, int);
                negative = v < 0;
                length = Number(digits, negative ? 0UL - (unsigned long)v : (unsigned long)v, 10, 0);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long v = isLong ? va_arg(ap, unsigned long) : (unsigned long)va_arg(ap, unsigned);
                length = Number(digits, v, *p == 'u' ? 10 : 16, *p == 'X');
                break;
            }
            case 'c':
                digits[0] = (char)va_arg(ap, int);
                length = 1;
                break;
            case 's':
                text = va_arg(ap, const char *);
                length = (long)strlen(text);
                if (precision >= 0 && precision < length) length = precision;
                break;
            default:
                digits[0] = *p;
                length = 1;
                if (!*p) --p;
                break;
        }
        if (negative) Put(f, "-", 1), ++length;
        for (; width > length; --width) Put(f, zero ? "0" : " ", 1);
        Put(f, text, (unsigned long)(negative ? length - 1 : length));
    }
    return 0;
}

int printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    Format(stdout, format, ap);
    va_end(ap);
    return 0;
}

int fprintf(FILE *f, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    Format(f, format, ap);
    va_end(ap);
    return 0;
}

/* ---- start and end ----------------------------------------------------------------- */

void exit(int status) {
    fflush(stdout);
    for (;;) Syscall(kSysExit, (long)status, 0, 0);
}

void abort(void) {
    fflush(stdout);
    for (;;) Syscall(kSysExit, 134L, 0, 0);
}

int main(int argc, char **argv);
void QfStart(long *stack) __attribute__((noreturn));

/* The kernel starts the program with the stack holding argc, then argv's pointers. */
void QfStart(long *stack) { exit(main((int)stack[0], (char **)(stack + 1))); }

__asm__(".globl _start\n"
        "_start:\n"
        "\tmove.l %sp,%a0\n"
        "\tmove.l %a0,-(%sp)\n"
        "\tjsr QfStart\n");
