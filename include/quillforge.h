/*
 * quillforge.h - the public interface of Quillforge, a library that builds and reads
 * Palm OS database files (.pdb).
 *
 * Every export takes plain integers and NUL-terminated texts and returns a 32-bit
 * integer. Texts are Windows-1252 by default, or UTF-8 after
 * PDBsetTextEncoding(QF_TEXT_UTF8, ...); file and folder names are passed as the system
 * takes them and never converted (see "Texts and character sets" below). A null text
 * pointer counts as an empty text. No export ever lets an error escape: every outcome is
 * a return value.
 *
 * The library holds one database at a time in library-wide state, in one of three
 * modes: Closed (after the library is loaded, and after PDBclose), Building (after
 * PDBopen) and Loaded (after PDBload). Each export below names the mode it needs. The
 * state is unguarded: make calls one at a time.
 *
 * Result codes are listed once in QF_RESULT_CODES at the end of this header. Their
 * numbers are part of the ABI and never change.
 *
 * Last error text. Every export that answers a result code also keeps a short English
 * text about its answer: a failing answer sets it to the reason, in plain words naming
 * the file, record, field or byte where one applies ("the file 'a.pdb' is held open by
 * another program"); an answer of 0 clears it (empty). PDBgetLastError reads it. The
 * exports that answer no result code leave it as it was: PDBgetLastError,
 * PDBgetVersion, PDBgetRecordCount, PDBgetFieldCount, PDBgetUserCount,
 * PDBgetReplacedCount, and the kind
 * queries PDBgetIsNumFieldWithID, PDBgetIsStrFieldWithID and PDBgetIsBmpFieldWithID
 * when they answer 1 or 0 (their 32 and 33 set it). It is empty after the library is
 * loaded.
 *
 * Caller buffers. Every export from ordinal 23 on that takes a buffer follows one rule:
 * - a null buffer or a size of 0 or less answers 34 (QF_E_BUFFER) and writes nothing,
 *   neither into the buffer nor into any other out argument;
 * - texts: on 0 the buffer holds the whole text and its NUL. When the buffer is too
 *   small the answer is 34 and the buffer holds the text cut to size - 1 bytes (never
 *   inside a UTF-8 sequence when the text is UTF-8; texts of the library are single-byte)
 *   and a NUL. In both cases *length, when length is not null, receives the full text's
 *   length in bytes without its NUL, so a host can size a buffer and ask again;
 * - bitmap rows: on 0 the buffer holds rowBytes x height bytes. When it is too small the
 *   answer is 34 and nothing is written into the buffer, but *width, *height and
 *   *rowBytes are, so a host can size it.
 * The buffer is checked last, after the mode and the field or entry: a query that fails
 * for another reason answers that reason's code and writes nothing.
 */
#ifndef QUILLFORGE_H
#define QUILLFORGE_H

#include "quillforge_version.h"

#ifndef QF_CALL
#  if defined(_WIN32) && !defined(_WIN64)
#    define QF_CALL __stdcall
#  else
#    define QF_CALL
#  endif
#endif

#ifndef QF_API
#  if defined(_WIN32)
#    if defined(QUILLFORGE_BUILDING)
#      define QF_API __declspec(dllexport)
#    else
#      define QF_API __declspec(dllimport)
#    endif
#  elif defined(__GNUC__) && defined(QUILLFORGE_BUILDING)
#    define QF_API __attribute__((visibility("default")))
#  else
#    define QF_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==================================================================================
 * The library itself (any mode)
 * ================================================================================== */

/* PDBgetVersion (ordinal 23).
 * Returns QF_VERSION_MAJOR * 10000 + QF_VERSION_MINOR * 100 + QF_VERSION_PATCH of the
 * library loaded (QF_VERSION_NUMBER of its header), e.g. 10000 for 1.0.0. */
QF_API int QF_CALL PDBgetVersion(void);

/* PDBgetLastError (ordinal 24).
 * Copies the last error text (see Last error text above) and its NUL into buffer; a
 * text longer than bufferSize - 1 bytes is cut to that size (never inside a UTF-8
 * sequence) and NUL-terminated. Leaves the text as it is.
 * Returns the full text's length in bytes without its NUL (0 when there is none), or 34
 * for a null buffer or a size of 0 or less (nothing is written). A host that passes a
 * buffer of 1 byte or more reads every answer as the length (a text may be 34 bytes
 * long); a buffer of 1 byte is the way to learn the length alone. */
QF_API int QF_CALL PDBgetLastError(char *buffer, int bufferSize);

/* ==================================================================================
 * Building a database (mode Building unless said otherwise)
 *
 * PDBopen, then for each record the field adds and one PDBaddRecord, then PDBbuild
 * (and, before or after it, PDBcDevelopper), then PDBclose.
 * A record begins with the field that was defined first in the build (field ID 0):
 * adding that field starts a new pending record.
 * ================================================================================== */

/* PDBopen (ordinal 21) - mode Closed.
 * Starts a build. fileName is kept as given (PDBbuild puts ".pdb" on it); creator and
 * type must be 4 characters after trimming blanks and control characters; the first
 * 30 characters of dbName name the database.
 * Returns 0, 1 empty file name, 2 bad creator, 3 bad type, 4 empty database name,
 * 20 not Closed. */
QF_API int QF_CALL PDBopen(const char *fileName, const char *creator, const char *type,
                           const char *dbName);

/* PDBaddNumField (ordinal 20) - mode Building.
 * Adds a numeric field to the pending record, defining the field on first use.
 * value must be 0 or more (the record format has no sign).
 * Returns 0, 7 the field exists and is not numeric, 8 any other failure (no pending
 * record, negative value, a record or dictionary limit), 21 not Building. */
QF_API int QF_CALL PDBaddNumField(const char *fieldName, int value);

/* PDBaddStrField (ordinal 19) - mode Building.
 * Adds a text field to the pending record, defining the field on first use. A bitmap
 * field also accepts a text, stored as its content unchanged.
 * Returns 0, 9 the field exists and is numeric, 10 any other failure (no pending
 * record, text longer than 50,624 bytes, a record or dictionary limit), 21 not
 * Building. */
QF_API int QF_CALL PDBaddStrField(const char *fieldName, const char *value);

/* PDBaddBmpField (ordinal 18) - mode Building.
 * Reads a Windows bitmap file (1, 4, 8, 16, 24 or 32 bits per pixel, not run-length
 * compressed, at most 65,535 pixels a side), reduces it to black (red, green and blue
 * all 0) and white, compresses it and adds it as a bitmap field: sub-fields 161 to 165
 * and the data under the field's ID. Shows a message when the picture leaves no free
 * code (the field is then stored uncompressed; see PDBsetMessages).
 * Returns 0, 25 the field exists and is not a bitmap field, 26 any other failure (file
 * missing or not an accepted bitmap, compressed data over 50,624 bytes, no pending
 * record, a record or dictionary limit; a name that this call defined stays a bitmap
 * field, the pending record is unchanged), 21 not Building. */
QF_API int QF_CALL PDBaddBmpField(const char *fieldName, const char *bitmapFileName);

/* PDBaddRecord (ordinal 17) - mode Building.
 * Appends the pending record to the database. A file holds at most 65,535 records, the
 * system record among them: while 65,534 records wait for PDBbuild the add is refused
 * and the record stays pending (after PDBbuild, which writes the others, it can go in).
 * Returns 0, 6 no pending record, or 65,534 records already appended, 21 not Building. */
QF_API int QF_CALL PDBaddRecord(void);

/* PDBbuild (ordinal 16) - mode Building.
 * Writes the .pdb file: the file name given to PDBopen with its extension replaced by
 * ".pdb" (the extension begins at the last "." that follows every "/", "\" and ":",
 * on Windows too; without one ".pdb" is appended). The header's name is the database
 * name after its last "/", "\" or ":", cut before its first "." unless that stands
 * first. The file is written to a temporary beside it and renamed over the target
 * only when complete; a failed build leaves an earlier file and the records in memory
 * as they were. After success the appended records are written and gone from memory.
 * Returns 0, 11 any failure while writing, 21 not Building. */
QF_API int QF_CALL PDBbuild(void);

/* PDBclose (ordinal 15) - mode Building or Loaded.
 * Ends the build or releases the loaded database (and its file). A build's record
 * buffers, emptied, are kept for the next PDBopen to write into (up to 16 MiB; larger
 * ones are released), so that a host building one database after another does not
 * fault in fresh memory for each.
 * Returns 0, 23 already Closed. */
QF_API int QF_CALL PDBclose(void);

/* PDBgetRecordCount (ordinal 1) - any mode.
 * Returns the number of records written by the last PDBbuild or found by the last
 * PDBload, system record included; 0 after PDBopen. PDBclose keeps it. */
QF_API int QF_CALL PDBgetRecordCount(void);

/* PDBgetFieldCount (ordinal 3) - any mode.
 * Returns the number of fields defined in the build or found in the loaded database;
 * 0 when Closed. */
QF_API int QF_CALL PDBgetFieldCount(void);

/* ==================================================================================
 * Reading a database (mode Loaded unless said otherwise)
 *
 * PDBload, then PDBgetRecord for each record wanted (user records are 1 to
 * PDBgetRecordCount() - 1) followed by field queries on it, then PDBclose. The file
 * stays open and unshared until PDBclose.
 * ================================================================================== */

/* PDBload (ordinal 13) - mode Closed.
 * Opens a .pdb file and reads its field list. The file stays open until PDBclose, and
 * records are read from it as they are selected, through a window of 64 KiB: what the
 * window already holds is the file as loaded and is served as such. Every later read
 * from the file first makes sure it is still the file loaded (its size, modification
 * time to the nanosecond, and inode or file ID); if it was rewritten, cut short or
 * replaced, PDBgetRecord and the columns answer 19 "the file changed since it was
 * loaded" and the window is dropped. No answer mixes bytes from before and after.
 * Returns 0, 1 empty name, no such file, or the file cannot be opened or read or is
 * malformed, 16 the file holds no record, 20 not Closed. */
QF_API int QF_CALL PDBload(const char *fileName);

/* PDBgetRecord (ordinal 12) - mode Loaded.
 * Selects user record index (1 to PDBgetRecordCount() - 1) for the field queries. A
 * record with no content is selected too: its queries answer not found. On 19 the
 * earlier selection stays as it was. A record that the read window holds is served as
 * the file was when loaded (see PDBload); a record that needs a read from a file that
 * changed since answers 19 "the file changed since it was loaded".
 * Returns 0, 19 index out of range or the record cannot be read (or the file changed),
 * 22 not Loaded. */
QF_API int QF_CALL PDBgetRecord(int index);

/* PDBgetNumField (ordinal 11), PDBgetNumFieldWithID (ordinal 2) - mode Loaded.
 * Reads a numeric field of the selected record, by name (case ignored) or by field ID.
 * *value is written only on success.
 * Returns 0, 9 the field is not numeric, 17 not found (not a field, not in this
 * record, null value pointer) or damaged (a digit 0x00, a number that does not fit 32
 * bits, the record is damaged before the entry), 22 not Loaded, 24 no record
 * selected. */
QF_API int QF_CALL PDBgetNumField(const char *fieldName, int *value);
QF_API int QF_CALL PDBgetNumFieldWithID(int fieldID, int *value);

/* PDBgetStrField (ordinal 10), PDBgetStrFieldWithID (ordinal 6) - mode Loaded.
 * Reads a text field of the selected record. On success *text receives a new
 * NUL-terminated buffer that belongs to the library: never free it. It stays valid
 * while the library is loaded, so a host that reads many texts grows; new hosts should
 * use PDBgetStrFieldEx and PDBgetStrFieldWithIDEx, which keep nothing.
 * Returns 0, 7 the field is not a text field, 18 not found (as for the numeric
 * queries), 22 not Loaded, 24 no record selected. */
QF_API int QF_CALL PDBgetStrField(const char *fieldName, char **text);
QF_API int QF_CALL PDBgetStrFieldWithID(int fieldID, char **text);

/* PDBgetIsNumFieldWithID (ordinal 4), PDBgetIsStrFieldWithID (ordinal 5) - any mode.
 * Returns 1 when field fieldID is numeric (resp. text), 0 when it is not (bitmap fields
 * are neither), 32 fieldID out of range, 33 no database open or any other failure. */
QF_API int QF_CALL PDBgetIsNumFieldWithID(int fieldID);
QF_API int QF_CALL PDBgetIsStrFieldWithID(int fieldID);

/* PDBgetIsBmpFieldWithID (ordinal 26) - any mode.
 * Returns 1 when field fieldID is a bitmap field, 0 when it is not, 32 fieldID out of
 * range, 33 no database open or any other failure. */
QF_API int QF_CALL PDBgetIsBmpFieldWithID(int fieldID);

/* PDBgetFieldNameWithID (ordinal 25) - mode Building or Loaded.
 * Copies the name of field fieldID into buffer (see Caller buffers): during a build the
 * name as defined (letters A to Z lowered), in a loaded database the name exactly as the
 * file stores it.
 * Returns 0, 32 fieldID out of range, 33 no database open, 34 buffer null, size 0 or
 * less, or too small. */
QF_API int QF_CALL PDBgetFieldNameWithID(int fieldID, char *buffer, int bufferSize, int *length);

/* PDBgetStrFieldEx (ordinal 29), PDBgetStrFieldWithIDEx (ordinal 30) - mode Loaded.
 * PDBgetStrField and PDBgetStrFieldWithID into the caller's buffer (see Caller buffers):
 * the text of the first entry of the field in the selected record, cut at its first zero
 * byte. The library keeps nothing.
 * Returns 0, 7 the field is not a text field, 18 not found (not a field, not in this
 * record, the record is damaged), 22 not Loaded, 24 no record selected, 34 buffer null,
 * size 0 or less, or too small. */
QF_API int QF_CALL PDBgetStrFieldEx(const char *fieldName, char *buffer, int bufferSize, int *length);
QF_API int QF_CALL PDBgetStrFieldWithIDEx(int fieldID, char *buffer, int bufferSize, int *length);

/* PDBgetBmpField (ordinal 31), PDBgetBmpFieldWithID (ordinal 32) - mode Loaded.
 * The picture of the first entry of a bitmap field in the selected record: *width and
 * *height in pixels and *rowBytes as its sub-fields store them, and into buffer the
 * rows from the top, rowBytes bytes each, the leftmost pixel of a byte in its most
 * significant bit, 1 for black (see Caller buffers: rowBytes x height bytes). Nothing is
 * written unless the answer is 0, or 34 for a buffer too small (then only the three
 * numbers are). width, height and rowBytes must not be null.
 * Returns 0, 25 the field is not a bitmap field, 36 the bitmap is damaged (its sub-fields
 * or compressed data do not describe a picture), 37 not found (not a field, not in this
 * record, the record is damaged before it), 22 not Loaded, 24 no record selected, 34
 * buffer null, size 0 or less, or too small, or a null width, height or rowBytes. */
QF_API int QF_CALL PDBgetBmpField(const char *fieldName, int *width, int *height, int *rowBytes,
                                  unsigned char *buffer, int bufferSize);
QF_API int QF_CALL PDBgetBmpFieldWithID(int fieldID, int *width, int *height, int *rowBytes,
                                        unsigned char *buffer, int bufferSize);

/* ----------------------------------------------------------------------------------
 * Walking the selected record (mode Loaded)
 *
 * The field entries of the selected record in stored order, duplicates included, as
 * entry indexes 0 to count - 1. A bitmap field is one entry under its field ID: its
 * sub-fields (IDs 161 to 165) are not listed, they belong to the bitmap entry that
 * follows them. An entry whose ID is not a field of the database is listed with its
 * stored ID (the kind queries answer 32 for it; its value queries answer 17, 18 or 36).
 * A damaged rest of the record (an entry that runs past the end of the record, a type
 * or length byte that is not a digit) is listed as one last entry, under its stored ID
 * or -1 when its type byte is not a digit; its value queries answer 17, 18 or 36 with an
 * error text saying where. A record with no content has 0 entries.
 * ---------------------------------------------------------------------------------- */

/* PDBgetEntryCount (ordinal 27): *count receives the number of entries.
 * Returns 0, 22 not Loaded, 24 no record selected, 34 count is null. */
QF_API int QF_CALL PDBgetEntryCount(int *count);

/* PDBgetEntryFieldID (ordinal 28): *fieldID receives entry entryIndex's field ID.
 * Returns 0, 35 entryIndex out of range (0 to count - 1), 22, 24, 34 fieldID is null. */
QF_API int QF_CALL PDBgetEntryFieldID(int entryIndex, int *fieldID);

/* PDBgetEntryNumField (ordinal 33): *value receives entry entryIndex's number; written
 * only on 0.
 * Returns 0, 9 the entry's field is not numeric, 17 damaged (a digit 0x00, a number that
 * does not fit 32 bits, an entry that is not a field, a damaged rest), 35, 22, 24, 34
 * value is null. */
QF_API int QF_CALL PDBgetEntryNumField(int entryIndex, int *value);

/* PDBgetEntryStrField (ordinal 34): entry entryIndex's text into buffer (see Caller
 * buffers), cut at its first zero byte.
 * Returns 0, 7 the entry's field is not a text field, 18 damaged (as for 17), 35, 22,
 * 24, 34 buffer null, size 0 or less, or too small. */
QF_API int QF_CALL PDBgetEntryStrField(int entryIndex, char *buffer, int bufferSize, int *length);

/* PDBgetEntryBmpField (ordinal 35): entry entryIndex's picture, as PDBgetBmpField.
 * Returns 0, 25 the entry's field is not a bitmap field, 36 damaged, 35, 22, 24, 34. */
QF_API int QF_CALL PDBgetEntryBmpField(int entryIndex, int *width, int *height, int *rowBytes,
                                       unsigned char *buffer, int bufferSize);

/* ----------------------------------------------------------------------------------
 * The loaded database's header (mode Loaded), as the file stores it
 * ---------------------------------------------------------------------------------- */

/* PDBgetDbName (ordinal 36), PDBgetDbType (ordinal 37), PDBgetDbCreator (ordinal 38):
 * the database name (up to its first zero byte, at most 32 bytes), the type and the
 * creator (4 bytes each, cut at a zero byte) into buffer (see Caller buffers).
 * Returns 0, 22 not Loaded, 34 buffer null, size 0 or less, or too small. */
QF_API int QF_CALL PDBgetDbName(char *buffer, int bufferSize, int *length);
QF_API int QF_CALL PDBgetDbType(char *buffer, int bufferSize, int *length);
QF_API int QF_CALL PDBgetDbCreator(char *buffer, int bufferSize, int *length);

/* PDBgetDbAttributes (ordinal 39), PDBgetDbVersion (ordinal 40): the 16-bit attributes
 * and version, 0 to 65535.
 * Returns 0, 22 not Loaded, 34 value is null. */
QF_API int QF_CALL PDBgetDbAttributes(int *value);
QF_API int QF_CALL PDBgetDbVersion(int *value);

/* PDBgetDbCreationDate (ordinal 41), PDBgetDbModificationDate (ordinal 42),
 * PDBgetDbBackupDate (ordinal 43): seconds since 1904-01-01 00:00 (the handheld's local
 * time), unsigned 32-bit; 0 means never. PDBgetDbModificationNumber (ordinal 44): the
 * modification number, unsigned 32-bit.
 * Returns 0, 22 not Loaded, 34 value is null. */
QF_API int QF_CALL PDBgetDbCreationDate(unsigned int *value);
QF_API int QF_CALL PDBgetDbModificationDate(unsigned int *value);
QF_API int QF_CALL PDBgetDbBackupDate(unsigned int *value);
QF_API int QF_CALL PDBgetDbModificationNumber(unsigned int *value);

/* ==================================================================================
 * HotSync users (any mode)
 *
 * The user table is read once, when the library is loaded, from Palm Desktop's
 * registry values and users.dat. The host copies a .pdb file into a user's install
 * folder and then calls PDBsetInstallFlag so that the next HotSync installs it.
 * ================================================================================== */

/* PDBgetUserCount (ordinal 9): returns the number of HotSync users found, 0 or more. */
QF_API int QF_CALL PDBgetUserCount(void);

/* PDBgetUserInfo (ordinal 8).
 * Copies the user's name, install folder and backup folder, each NUL-terminated, into
 * the buffers whose addresses *userName, *installFolder and *backupFolder hold. The
 * folders are the Palm Desktop folder, the user's folder, then "Install" or "Sauvegarde",
 * joined with "\" on Windows and "/" elsewhere.
 * The library cannot check the buffers' sizes, so each must hold the longest text it can
 * receive: userName 256 bytes, installFolder and backupFolder each the length of the
 * Palm Desktop folder plus 268 bytes. New hosts should use PDBgetUserInfoEx.
 * Nothing is written unless it returns 0.
 * Returns 0, 28 Palm Desktop's registry key was not found, 29 index out of range, or a
 * null pointer among the three or in what they point to, 30 Palm Desktop's folder or its
 * users.dat is missing, unreadable or empty, 31 no user in users.dat. */
QF_API int QF_CALL PDBgetUserInfo(int index, char **userName, char **installFolder,
                                  char **backupFolder);

/* PDBgetUserInfoEx (ordinal 22).
 * PDBgetUserInfo with buffer sizes: each text and its NUL go into the buffer that
 * follows, whose size in bytes comes after it. Nothing is written unless it returns 0.
 * Returns 0, 28, 29 (index out of range), 30, 31 as for PDBgetUserInfo, 34 a buffer is
 * null or too small for its text and its NUL. */
QF_API int QF_CALL PDBgetUserInfoEx(int index, char *userName, int userNameSize,
                                    char *installFolder, int installFolderSize,
                                    char *backupFolder, int backupFolderSize);

/* PDBsetInstallFlag (ordinal 7).
 * Tells HotSync Manager that files wait in the user's install folder: sets bit 0 of the
 * user's install value in HotSync Manager's registry key, keeping the other pending
 * install kinds it holds.
 * Returns 0, 28 Palm Desktop's registry key was not found at load, or HotSync Manager's
 * key cannot be opened or written (nothing is changed), 29 index out of range, 30, 31 as
 * for PDBgetUserInfo. */
QF_API int QF_CALL PDBsetInstallFlag(int index);

/* ==================================================================================
 * Developer source (mode Building)
 * ================================================================================== */

/* PDBcDevelopper (ordinal 14) - mode Building.
 * Writes the C source for the handheld application (Get, Update and Systemize routines
 * named after the database, for the fields defined so far): the file name given to
 * PDBopen with its extension replaced by ".c". Before or after PDBbuild, as often as
 * wanted. The file is written to a temporary beside it and renamed over the target only
 * when complete; a failed call leaves an earlier file as it was.
 * The routines carry numeric fields as Word (0 to 65,535), while the library stores
 * numbers up to 2,147,483,647: on the handheld a larger number reads cut to its low 16
 * bits and cannot be written.
 * Names stand in the source as C identifiers: the database name in the routines' names
 * and their "...DB" parameter, each field name as a parameter. A name that is a valid
 * identifier and clashes with nothing stands as it is; otherwise the blanks and control
 * characters at its ends are left out, every byte other than an ASCII letter, digit or
 * "_" becomes "_", a name that is then empty or begins with a digit gets a leading "_", a
 * C keyword, true, false or a name the routines use themselves gets a trailing "_", and a
 * field whose identifier an earlier field (by ID) already has gets "_2", "_3", ... The
 * system record in the source keeps every name's bytes as they are.
 * Returns 0, 13 any failure while writing, 21 not Building. */
QF_API int QF_CALL PDBcDevelopper(void);

/* ==================================================================================
 * Texts, fields and pictures for every host (ordinals 45 on)
 *
 * Texts and character sets. The file and the handheld hold Windows-1252, one byte a
 * character. By default (QF_TEXT_WINDOWS_1252) every text crosses the exports as those
 * bytes, unchanged. In QF_TEXT_UTF8 every text that crosses an export is UTF-8 and the
 * library converts it: in (database name, creator, type, field names, values) and out
 * (every text query, field names, the header's texts, user names). File and folder names
 * are not texts and are never converted. Every byte 0x00 to 0xFF reads back and writes
 * again unchanged: the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
 * 0x9D) stand for U+0081, U+008D, U+008F, U+0090 and U+009D.
 * In UTF-8 every export that takes a text may also answer 38 (a character Windows-1252
 * lacks, under QF_UNMAPPABLE_REFUSE) and 39 (not well-formed UTF-8: an overlong form, a
 * surrogate, a number above U+10FFFF, a sequence cut short), before it changes anything.
 * A letter followed by a combining mark that Windows-1252 holds as one letter ("e" and
 * U+0301) goes in as that letter under every policy. Limits in bytes (a text's 50,624,
 * a database name's 30 characters) count the Windows-1252 bytes, one a character.
 * The last error text is UTF-8 too: the names it quotes are converted, file names in it
 * stay as given (a byte sequence that is well-formed UTF-8 is taken as UTF-8).
 * PDBgetUserInfo cuts a user name to 255 bytes, before a character, as its host's buffer
 * holds 256.
 * ================================================================================== */

/* Values of PDBsetTextEncoding's arguments. */
#define QF_TEXT_WINDOWS_1252 0
#define QF_TEXT_UTF8 1
#define QF_UNMAPPABLE_REFUSE 0       /* the call answers 38 naming the character */
#define QF_UNMAPPABLE_REPLACE 1      /* the character becomes "?" */
#define QF_UNMAPPABLE_TRANSLITERATE 2 /* the Latin letters it stands for (U+0141 -> "L"), else "?" */

/* PDBsetTextEncoding (ordinal 45) - any mode.
 * Chooses how texts cross the exports (QF_TEXT_WINDOWS_1252, the default, or
 * QF_TEXT_UTF8) and, in UTF-8, what becomes of a character Windows-1252 cannot hold
 * (QF_UNMAPPABLE_*). Letters Windows-1252 has stay as they are in every policy: the
 * Polish city name L-stroke, o-acute, d, z-acute (U+0141 U+00F3 d U+017A) transliterated
 * is L, o-acute, d, z. The choice holds for the process until changed.
 * (This header is ASCII, so that every compiler reads it whatever its source charset.)
 * In UTF-8 a text in that is not well-formed UTF-8 answers 39 naming its byte, and under
 * QF_UNMAPPABLE_REFUSE a character Windows-1252 lacks answers 38 naming it and its
 * position ("U+0141 '...' at character 8", the character itself in quotes); the export
 * then changes nothing.
 * The library starts in QF_TEXT_WINDOWS_1252 with QF_UNMAPPABLE_REFUSE.
 * Returns 0, 40 an encoding or policy not listed (nothing changes). */
QF_API int QF_CALL PDBsetTextEncoding(int encoding, int unmappable);

/* PDBgetReplacedCount (ordinal 46) - any mode.
 * Returns the number of characters replaced or transliterated on the way in, in the
 * texts of every call that succeeded since the last successful PDBopen (its own texts
 * included; a refused call takes nothing). Nothing is replaced in QF_TEXT_WINDOWS_1252.
 * PDBclose keeps it. Leaves the last error text. */
QF_API int QF_CALL PDBgetReplacedCount(void);

/* Field kinds of PDBdefineField. */
#define QF_KIND_NUMBER 1
#define QF_KIND_TEXT 2
#define QF_KIND_BITMAP 3

/* PDBdefineField (ordinal 47) - mode Building.
 * Defines a field before it is first added, with the add's rules for names and limits,
 * so that a host fixes field IDs and kinds in its own order (the first field defined is
 * field 0, the field that begins a record). A name is stored with A to Z lowered and
 * compared as the adds compare it: without regard to case for A to Z and for the
 * Windows-1252 letters with accents (0xC0 to 0xDE but 0xD7 with 0xE0 to 0xFE, and 0x8A,
 * 0x8C, 0x8E, 0x9F with 0x9A, 0x9C, 0x9E, 0xFF).
 * A name empty after trimming is refused (the adds take it).
 * Returns 0 (also when the field exists with this kind), 7 kind number but the field
 * exists with another kind, 9 kind text but the field exists with another kind, 25 kind
 * bitmap but the field exists with another kind, 8, 10 or 26 (for a number, text or
 * bitmap) any other failure (an empty name, the dictionary is full), 38, 39 (texts), 40
 * a kind not listed, 21 not Building. */
QF_API int QF_CALL PDBdefineField(const char *fieldName, int kind);

/* Values of the picture exports' rule and fit. A rule of 0 to 255 is a threshold: a
 * pixel is black where its Rec. 601 luminance (0.299 R + 0.587 G + 0.114 B) is at most
 * the rule; 0 is PDBaddBmpField's rule (black only where red, green and blue are 0). */
#define QF_PICTURE_DITHER (-1) /* Floyd-Steinberg error diffusion */
#define QF_FIT_BOX 0           /* refuse (41) when the field does not fit the record */
#define QF_FIT_RECORD 1        /* shrink further, in steps, until the field fits */

/* PDBaddPictureField (ordinal 48) - mode Building.
 * Adds a bitmap field from a picture file of any common format: BMP, PNG, JPEG, GIF
 * (its first frame) and PGM/PPM. The picture is scaled down (never up), its aspect kept,
 * to fit maxWidth x maxHeight pixels (0: no limit on that side), put on white where it is
 * transparent, turned to one bit a pixel by rule (above) and added as PDBaddBmpField adds
 * a bitmap. With fit QF_FIT_RECORD a field too large for the room the pending record has
 * left is shrunk further, in steps, to the largest size that fits. A 1-bit BMP with rule
 * 0 and no limit stores the same bytes as PDBaddBmpField. Before anything is decoded the
 * file is checked against the library's limits (at most 167,772,160 bytes, 8,192 pixels a
 * side, 33,554,432 pixels, 32 JPEG scans; a larger one is refused as too large) and its
 * structure is walked to its end: a picture cut short is refused naming its format, and
 * no pixel is made up for bytes the file lacks. A refusal for fit names the size asked
 * for and the largest that fits ("the picture 'p.jpg' at 512 x 512 pixels takes 8,120
 * bytes; at most 180 x 180 fits the 4,800 bytes the record has left"). The first field
 * defined begins a new record; any other needs a pending one (26).
 * Returns 0, 25 the field exists and is not a bitmap field, 26 any other failure (the
 * file is missing, not a picture of an accepted format, cut short or damaged, larger than
 * the library decodes, no pending record, a record or dictionary limit), 41 the field
 * does not fit the record (the text says which size would), 38, 39 (the field name), 40
 * a bad maxWidth, maxHeight (below 0), rule (below -1 or above 255) or fit, 21 not
 * Building. */
QF_API int QF_CALL PDBaddPictureField(const char *fieldName, const char *pictureFileName, int maxWidth,
                                      int maxHeight, int rule, int fit);

/* PDBaddPixelField (ordinal 49) - mode Building.
 * PDBaddPictureField from pixels in memory, for hosts that decode pictures themselves:
 * width x height pixels of channels bytes each, 1 (grey), 3 (red, green, blue) or 4 (red,
 * green, blue, alpha), rows from the top, rowStride bytes apart (at least width x
 * channels).
 * Transparent pixels (alpha below 255) are put on white; the limits on sides and pixels
 * are those of PDBaddPictureField.
 * Returns as PDBaddPictureField; 40 also for a null pixels pointer, a width or height
 * below 1, channels not 1, 3 or 4, or a rowStride too small. */
QF_API int QF_CALL PDBaddPixelField(const char *fieldName, int width, int height, int channels, int rowStride,
                                    const unsigned char *pixels, int maxWidth, int maxHeight, int rule, int fit);

/* PDBgetFieldID (ordinal 50) - mode Building or Loaded.
 * *fieldID receives the ID of the first field named fieldName, the name compared as the
 * adds and queries compare it (see PDBdefineField; in a loaded database with the name as
 * the file stores it, blanks included). *fieldID is written only on 0.
 * Returns 0, 42 no field has that name, 33 no database open, 34 fieldID is null (checked
 * after the name), 38, 39 (texts). */
QF_API int QF_CALL PDBgetFieldID(const char *fieldName, int *fieldID);

/* PDBgetResultText (ordinal 51) - any mode.
 * Copies the meaning of result code code, as QF_RESULT_CODES has it, into buffer (see
 * Caller buffers); a number not in the table has a text that says so ("unknown result
 * code 99"). The texts are ASCII.
 * Returns 0, 34 buffer null, size 0 or less, or too small. */
QF_API int QF_CALL PDBgetResultText(int code, char *buffer, int bufferSize, int *length);

/* PDBgetFilePath (ordinal 52) - mode Building or Loaded.
 * Copies into buffer (see Caller buffers) the path PDBbuild will write (the file name
 * given to PDBopen, the extension rule of PDBbuild applied) while Building, or the file
 * loaded while Loaded. A path, not a text: never converted.
 * Returns 0, 33 no database open, 34 buffer null, size 0 or less, or too small. */
QF_API int QF_CALL PDBgetFilePath(char *buffer, int bufferSize, int *length);

/* PDBinstallFile (ordinal 53) - any mode.
 * Installs a file for the next HotSync of user userIndex under its own name (the part of
 * fileName after the last folder separator): copies it into the user's install folder
 * (making that folder when only it is missing, never the folders above it) the safe way,
 * and raises the user's install flag as PDBsetInstallFlag does. The order: the copy is
 * written to a temporary beside the target, the flag is raised, and only then is the
 * temporary renamed over the target. So when raising the flag fails, a file of the same
 * name that was waiting in the install folder is as it was and no copy is left; when the
 * rename fails, the flag gets its earlier value back. An install folder made for the copy
 * is removed again after a failure. installedPath may be null; otherwise it receives the
 * installed file's path, a path and never converted (see Caller buffers), and a buffer too
 * small answers 34 before anything is copied. *length, when length is not null, receives
 * the path's length whether or not installedPath is null. Files of more than 512 MiB are
 * not installed (43).
 * Returns 0, 1 fileName is empty, missing, not a regular file or unreadable, 28, 29, 30,
 * 31 as for PDBsetInstallFlag (28 also when the flag cannot be raised: nothing is left
 * changed), 43 the file could not be copied into the install folder, 34. */
QF_API int QF_CALL PDBinstallFile(int userIndex, const char *fileName, char *installedPath, int bufferSize,
                                  int *length);

/* What PDBprobeFile finds. */
#define QF_PROBE_QUILLFORGE 1    /* a record database of this library's layout */
#define QF_PROBE_EMPTY 2         /* a file of 0 bytes */
#define QF_PROBE_RESOURCE 3      /* a Palm resource database (.prc) */
#define QF_PROBE_OTHER 4         /* another program's Palm record database */
#define QF_PROBE_DAMAGED 5       /* a Palm database cut short or damaged */
#define QF_PROBE_NOT_PALM 6      /* not a Palm database at all (a CSV, a program, ...) */
#define QF_PROBE_NO_RECORDS 7    /* a Palm record database that holds no record */

/* PDBprobeFile (ordinal 54) - any mode; loads nothing and leaves the open database as it
 * is. *kind receives what the file is (QF_PROBE_*), buffer a sentence that says it in
 * plain words (see Caller buffers): the format's type and creator for another program's
 * database, the first fault and its byte for a damaged one. A file whose header is no
 * plausible Palm database header (its name field no NUL-terminated printable name, its
 * attributes bits Palm OS does not define, its type or creator not four letters, its
 * record list pointing into the header) is QF_PROBE_NOT_PALM, never "cut short". The
 * probe reads the header, the record list and each record once, one at a time; it never
 * waits on a FIFO or a device and takes no lock. On Windows a file that PDBload holds is
 * open to nobody else, the probe included (1).
 * Returns 0, 1 the file name is empty, the file is missing, not a regular file or
 * unreadable, 34 kind null, or buffer null, size 0 or less, or too small (*kind is
 * written for a buffer too small). */
QF_API int QF_CALL PDBprobeFile(const char *fileName, int *kind, char *buffer, int bufferSize, int *length);

/* PDBsetMessages (ordinal 55) - any mode.
 * show 1 (the default) shows the bitmap converter's message ("Unable to compress bitmap
 * !!!", when a picture leaves no free code) as a message box, or on standard error where
 * there is no desktop; show 0 shows nothing, for batch hosts. Either way the add that
 * raised the message answers 0 and keeps the message as its last error text: the one
 * success that does not leave PDBgetLastError empty, so a host reads it after the add.
 * This holds for PDBaddBmpField, PDBaddPictureField and PDBaddPixelField; a picture
 * shrunk to fit a record raises the message at most once, for the size added. The choice
 * holds for the process until changed.
 * Returns 0, 40 show not 0 or 1. */
QF_API int QF_CALL PDBsetMessages(int show);

/* ----------------------------------------------------------------------------------
 * Whole columns (mode Loaded): one call for a field's values in many records. The
 * selected record is left as it was.
 * ---------------------------------------------------------------------------------- */

/* PDBgetNumColumn (ordinal 56).
 * For each of count records from record firstRecord (1 to PDBgetRecordCount() - 1), the
 * first entry of numeric field fieldID: values[i] and present[i] 1 where the record holds
 * it, values[i] 0 and present[i] 0 where it does not.
 * Returns 0, 9 the field is not numeric, 17 a damaged entry (the text says which record),
 * 19 firstRecord or count out of range (count 0 is allowed), 32 fieldID out of range,
 * 22 not Loaded, 34 values or present null. */
QF_API int QF_CALL PDBgetNumColumn(int fieldID, int firstRecord, int count, int *values, unsigned char *present);

/* PDBgetStrColumn (ordinal 57).
 * The texts of the first entry of text field fieldID in count records from firstRecord,
 * one after another in buffer, each NUL-terminated (and converted as every text is),
 * offsets[i] where record firstRecord + i's text starts, -1 where the record holds none.
 * Returns 0, 7 the field is not a text field, 18 a damaged entry (the text says which
 * record), 19, 32, 22 as for PDBgetNumColumn, 34 offsets null, buffer null, size 0 or
 * less, or too small: *length (when not null) then receives the bytes needed and the
 * buffer and offsets are unspecified. */
QF_API int QF_CALL PDBgetStrColumn(int fieldID, int firstRecord, int count, char *buffer, int bufferSize,
                                   int *offsets, int *length);

/* ----------------------------------------------------------------------------------
 * Whole columns in (mode Building): many records in one call.
 * ---------------------------------------------------------------------------------- */

/* PDBaddColumns (ordinal 58).
 * Adds count records at once, for a host that holds its records as columns: the same
 * bytes as adding each record's fields in the order of fieldIDs with PDBaddNumField and
 * PDBaddStrField and then PDBaddRecord, in one call. Column c (0 to columnCount - 1) is
 * field fieldIDs[c], a field already defined (PDBdefineField or an add), the IDs rising,
 * the first 0 (the field that begins a record). Value i of column c (record i of the
 * batch, 0 to count - 1) is element k = c * count + i of values and offsets:
 * - a numeric field: values[k], a number of 0 or more;
 * - a text field (or a bitmap field, which takes texts as PDBaddStrField does): the
 *   NUL-terminated text that starts at byte offsets[k] of texts, its NUL within the
 *   textsSize bytes of texts (in the host's encoding, as every text is);
 * - offsets[k] -1 leaves the field out of that record (column 0 must be in every one).
 * offsets may be null (every field in every record); values may be null when no column
 * is numeric, texts when none is a text. count 0 adds nothing and answers 0.
 * The batch goes in whole or not at all: every value is checked first, and a refusal
 * adds nothing and names the record (of the batch, from 0) and the field.
 * A column's values follow its field's kind: numbers for a numeric field, texts for the
 * others.
 * Returns 0, 32 a field ID not defined, 8 a negative number or a record that a number
 * would push past 5,121 bytes, 10 a text over 50,624 bytes or a record that a text
 * would push past 5,121 bytes, 6 more records than the database has room for (65,534
 * user records) or memory ran out, 38, 39 (texts), 40 count or columnCount below 0, IDs not rising from 0,
 * a null pointer that a column needs, an offset outside texts or a text whose NUL is not
 * within it, column 0 left out of a record, or a record pending (fields added since the
 * last PDBaddRecord), 21 not Building. */
QF_API int QF_CALL PDBaddColumns(int count, int columnCount, const int *fieldIDs, const int *values,
                                 const int *offsets, const char *texts, int textsSize);

/* ==================================================================================
 * Result codes: X(name, number, meaning). The meaning of a number can depend on the
 * export (see each export above); the texts here cover every export that returns it.
 * ================================================================================== */
#define QF_RESULT_CODES(X)                                                                  \
  X(QF_OK, 0, "success")                                                                    \
  X(QF_E_FILE, 1, "the file name is empty, or the file is missing or cannot be read")       \
  X(QF_E_CREATOR, 2, "the creator is not 4 characters long")                                \
  X(QF_E_TYPE, 3, "the type is not 4 characters long")                                      \
  X(QF_E_DBNAME, 4, "the database name is empty")                                           \
  X(QF_E_NO_PENDING_RECORD, 6, "there is no pending record, or the database is full")       \
  X(QF_E_NOT_NUMERIC_OR_NOT_TEXT, 7, "the field is not numeric (add) or not text (query)")  \
  X(QF_E_ADD_NUMERIC, 8, "the numeric field could not be added")                            \
  X(QF_E_NUMERIC_KIND, 9, "the field is numeric (add) or not numeric (query)")              \
  X(QF_E_ADD_TEXT, 10, "the text field could not be added")                                 \
  X(QF_E_BUILD, 11, "the database file could not be written")                               \
  X(QF_E_SOURCE, 13, "the developer source file could not be written")                     \
  X(QF_E_NO_RECORDS, 16, "the file holds no record")                                        \
  X(QF_E_NUMERIC_NOT_FOUND, 17, "the numeric field was not found")                          \
  X(QF_E_TEXT_NOT_FOUND, 18, "the text field was not found")                                \
  X(QF_E_RECORD, 19, "the record index is out of range or the record cannot be read")       \
  X(QF_E_NOT_CLOSED, 20, "a database is already open")                                      \
  X(QF_E_NOT_BUILDING, 21, "no build is open")                                              \
  X(QF_E_NOT_LOADED, 22, "no database is loaded")                                           \
  X(QF_E_ALREADY_CLOSED, 23, "nothing is open")                                             \
  X(QF_E_NO_RECORD_SELECTED, 24, "no record has been selected")                             \
  X(QF_E_NOT_BITMAP, 25, "the field exists and is not a bitmap field")                      \
  X(QF_E_BITMAP, 26, "the bitmap field could not be added")                                 \
  X(QF_E_NO_PALM_DESKTOP, 28, "Palm Desktop's registry key was not found")                  \
  X(QF_E_USER_INDEX, 29, "the user index is out of range, or a pointer is null")            \
  X(QF_E_NO_USERS_FILE, 30, "Palm Desktop's folder or users file is missing or empty")      \
  X(QF_E_NO_USERS, 31, "Palm Desktop's users file holds no user")                           \
  X(QF_E_FIELD_ID, 32, "the field ID is out of range")                                      \
  X(QF_E_NO_DATABASE, 33, "no database is open")                                            \
  X(QF_E_BUFFER, 34, "a buffer is null or too small for its text")                    \
  X(QF_E_ENTRY_INDEX, 35, "the entry index is out of range")                                \
  X(QF_E_BITMAP_DATA, 36, "the bitmap field is damaged")                                    \
  X(QF_E_BITMAP_NOT_FOUND, 37, "the bitmap field was not found")                            \
  X(QF_E_UNMAPPABLE, 38, "a text holds a character that Windows-1252 cannot hold")          \
  X(QF_E_INVALID_UTF8, 39, "a text is not well-formed UTF-8")                               \
  X(QF_E_ARGUMENT, 40, "an argument is outside the values the export takes")                \
  X(QF_E_PICTURE_FIT, 41, "the picture does not fit the room the record has left")          \
  X(QF_E_FIELD_NAME, 42, "no field has that name")                                          \
  X(QF_E_INSTALL, 43, "the file could not be copied into the install folder")

#define QF_RESULT_ENUM_ENTRY_(name, number, meaning) name = number,
enum qf_result { QF_RESULT_CODES(QF_RESULT_ENUM_ENTRY_) };
#undef QF_RESULT_ENUM_ENTRY_
/* Another name of code 33 (QF_E_NO_DATABASE): either spelling names the same code. */
#define QF_E_FIELD_KIND QF_E_NO_DATABASE

#ifdef __cplusplus
}
#endif

#endif /* QUILLFORGE_H */
