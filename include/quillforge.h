/*
 * quillforge.h - the public interface of Quillforge, a library that builds and reads
 * Palm OS database files (.pdb).
 *
 * Every export takes plain integers and NUL-terminated single-byte texts and returns a
 * 32-bit integer. A null text pointer counts as an empty text. No export ever lets an
 * error escape: every outcome is a return value.
 *
 * The library holds one database at a time in library-wide state, in one of three
 * modes: Closed (after the library is loaded, and after PDBclose), Building (after
 * PDBopen) and Loaded (after PDBload). Each export below names the mode it needs. The
 * state is unguarded: make calls one at a time.
 *
 * Result codes are listed once in QF_RESULT_CODES at the end of this header. Their
 * numbers are part of the ABI and never change.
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
 * code (the field is then stored uncompressed).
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
 * Ends the build or releases the loaded database (and its file).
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
 * Opens a .pdb file and reads its field list.
 * Returns 0, 1 empty name, no such file, or the file cannot be opened or read or is
 * malformed, 16 the file holds no record, 20 not Closed. */
QF_API int QF_CALL PDBload(const char *fileName);

/* PDBgetRecord (ordinal 12) - mode Loaded.
 * Selects user record index (1 to PDBgetRecordCount() - 1) for the field queries. A
 * record with no content is selected too: its queries answer not found. On 19 the
 * earlier selection stays as it was.
 * Returns 0, 19 index out of range or the record cannot be read, 22 not Loaded. */
QF_API int QF_CALL PDBgetRecord(int index);

/* PDBgetNumField (ordinal 11), PDBgetNumFieldWithID (ordinal 2) - mode Loaded.
 * Reads a numeric field of the selected record, by name (case ignored) or by field ID.
 * *value is written only on success.
 * Returns 0, 9 the field is not numeric, 17 not found (not a field, not in this
 * record, null value pointer, any other failure), 22 not Loaded, 24 no record
 * selected. */
QF_API int QF_CALL PDBgetNumField(const char *fieldName, int *value);
QF_API int QF_CALL PDBgetNumFieldWithID(int fieldID, int *value);

/* PDBgetStrField (ordinal 10), PDBgetStrFieldWithID (ordinal 6) - mode Loaded.
 * Reads a text field of the selected record. On success *text receives a new
 * NUL-terminated buffer that belongs to the library: never free it. It stays valid
 * while the library is loaded.
 * Returns 0, 7 the field is not a text field, 18 not found (as for the numeric
 * queries), 22 not Loaded, 24 no record selected. */
QF_API int QF_CALL PDBgetStrField(const char *fieldName, char **text);
QF_API int QF_CALL PDBgetStrFieldWithID(int fieldID, char **text);

/* PDBgetIsNumFieldWithID (ordinal 4), PDBgetIsStrFieldWithID (ordinal 5) - any mode.
 * Returns 1 when field fieldID is numeric (resp. text), 0 when it is not (bitmap fields
 * are neither), 32 fieldID out of range, 33 no database open or any other failure. */
QF_API int QF_CALL PDBgetIsNumFieldWithID(int fieldID);
QF_API int QF_CALL PDBgetIsStrFieldWithID(int fieldID);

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
 * Returns 0, 13 any failure while writing, 21 not Building. */
QF_API int QF_CALL PDBcDevelopper(void);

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
  X(QF_E_FIELD_KIND, 33, "no database is open")                                             \
  X(QF_E_BUFFER, 34, "a buffer is null or too small for its text")

#define QF_RESULT_ENUM_ENTRY_(name, number, meaning) name = number,
enum qf_result { QF_RESULT_CODES(QF_RESULT_ENUM_ENTRY_) };
#undef QF_RESULT_ENUM_ENTRY_

#ifdef __cplusplus
}
#endif

#endif /* QUILLFORGE_H */
