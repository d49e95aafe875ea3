/* standin.h - a small stand-in for the part of the Palm OS API that the generated
 * developer source calls, so that the generated routines can be compiled and run on the
 * desktop. Written from the API's documented behaviour:
 *
 * - MemHandleNew gives an unlocked movable chunk whose bytes are not initialised (here:
 *   0xA5); MemHandleLock / MemHandleUnlock keep a lock count; MemHandleSize answers the
 *   chunk's size.
 * - A database is a list of records, each a chunk. DmNewRecord inserts a record of the
 *   given size at *atP (at the end when *atP is past it, which it then updates), fills
 *   it with 0xFF, marks it busy and answers its handle. DmGetRecord marks a record busy;
 *   DmReleaseRecord clears that mark. DmResizeRecord keeps the record's old bytes up to
 *   the new size (new bytes are 0xFF) and may move it. DmWrite writes into a locked
 *   record only and never past its end.
 * - StrLen, StrCopy and StrCat are the C string functions.
 *
 * A call the real system would stop with a fatal error (a null or freed handle, a write
 * past a record, unlocking an unlocked chunk) ends the program with a message on stderr
 * and abort(). Allocations can be made to fail, and the test can ask what is still
 * allocated, locked or busy afterwards. Databases load from and save to .pdb files.
 *
 * Written in C89 so that it builds with the same -std=gnu89 as the generated file.
 */
#ifndef QF_STANDIN_H
#define QF_STANDIN_H

#include <limits.h>

/* The widths are Palm OS's whatever the compiler's int: 16-bit under -mshort (the
 * handheld compilers' default), 32-bit on the desktop, where long may have 64 bits. */
#if UINT_MAX == 0xFFFFFFFFu
typedef unsigned int UInt32;
#elif ULONG_MAX == 0xFFFFFFFFu
typedef unsigned long UInt32;
#else
#error "no 32-bit unsigned type"
#endif
#if USHRT_MAX != 0xFFFF
#error "unsigned short is not 16 bits"
#endif

typedef unsigned char Boolean;
typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef UInt16 Word;
typedef UInt32 DWord;
typedef UInt16 Err;
typedef char Char;
typedef Char *CharPtr;
typedef void *MemPtr;
typedef struct StandinChunk *MemHandle;
typedef MemHandle VoidHand;
typedef struct StandinDatabase *DmOpenRef;

#ifndef true
#define true 1
#define false 0
#endif

#define errNone 0

/* Memory manager. */
MemHandle MemHandleNew(UInt32 size);
MemPtr MemHandleLock(MemHandle h);
Err MemHandleUnlock(MemHandle h);
Err MemHandleFree(MemHandle h);
UInt32 MemHandleSize(MemHandle h);

/* Data manager. */
UInt16 DmNumRecords(DmOpenRef db);
MemHandle DmGetRecord(DmOpenRef db, UInt16 index);
Err DmReleaseRecord(DmOpenRef db, UInt16 index, Boolean dirty);
MemHandle DmNewRecord(DmOpenRef db, UInt16 *atP, UInt32 size);
MemHandle DmResizeRecord(DmOpenRef db, UInt16 index, UInt32 newSize);
Err DmWrite(void *recordP, UInt32 offset, const void *srcP, UInt32 bytes);

/* String manager. */
UInt16 StrLen(const Char *src);
Char *StrCopy(Char *dst, const Char *src);
Char *StrCat(Char *dst, const Char *src);

/* What the application supplies: the generated routines report through it. */
#define ERROR 1
void ShowMessage(int kind, const char *text);

/* Test control, not part of the Palm OS API. */

/* A database from a .pdb file (NULL when the file cannot be read or is malformed), or
 * a new one without records. */
DmOpenRef StandinLoadDatabase(const char *path);
DmOpenRef StandinNewDatabase(const char *name);
/* Writes the records as they are, each record's bytes exactly; 0 on success. */
int StandinSaveDatabase(DmOpenRef db, const char *path);
void StandinCloseDatabase(DmOpenRef db);

/* The n-th allocation from now (MemHandleNew, DmNewRecord, DmResizeRecord; counting
 * from 1) fails; 0 lets every allocation succeed. */
void StandinFailAllocation(long n);

/* Chunks from MemHandleNew not yet freed; chunks (records included) still locked;
 * records of db still busy; releases of records that were not busy. */
long StandinLiveChunks(void);
long StandinLockedChunks(void);
long StandinBusyRecords(DmOpenRef db);
long StandinIdleReleases(void);

#endif
