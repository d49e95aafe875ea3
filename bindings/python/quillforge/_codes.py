"""The library's result codes and their meanings, as QF_RESULT_CODES in quillforge.h
lists them (a test keeps the two alike)."""

RESULT_CODES = {
    0: ("QF_OK", "success"),
    1: ("QF_E_FILE", "the file name is empty, or the file is missing or cannot be read"),
    2: ("QF_E_CREATOR", "the creator is not 4 characters long"),
    3: ("QF_E_TYPE", "the type is not 4 characters long"),
    4: ("QF_E_DBNAME", "the database name is empty"),
    6: ("QF_E_NO_PENDING_RECORD", "there is no pending record, or the database is full"),
    7: ("QF_E_NOT_NUMERIC_OR_NOT_TEXT", "the field is not numeric (add) or not text (query)"),
    8: ("QF_E_ADD_NUMERIC", "the numeric field could not be added"),
    9: ("QF_E_NUMERIC_KIND", "the field is numeric (add) or not numeric (query)"),
    10: ("QF_E_ADD_TEXT", "the text field could not be added"),
    11: ("QF_E_BUILD", "the database file could not be written"),
    13: ("QF_E_SOURCE", "the developer source file could not be written"),
    16: ("QF_E_NO_RECORDS", "the file holds no record"),
    17: ("QF_E_NUMERIC_NOT_FOUND", "the numeric field was not found"),
    18: ("QF_E_TEXT_NOT_FOUND", "the text field was not found"),
    19: ("QF_E_RECORD", "the record index is out of range or the record cannot be read"),
    20: ("QF_E_NOT_CLOSED", "a database is already open"),
    21: ("QF_E_NOT_BUILDING", "no build is open"),
    22: ("QF_E_NOT_LOADED", "no database is loaded"),
    23: ("QF_E_ALREADY_CLOSED", "nothing is open"),
    24: ("QF_E_NO_RECORD_SELECTED", "no record has been selected"),
    25: ("QF_E_NOT_BITMAP", "the field exists and is not a bitmap field"),
    26: ("QF_E_BITMAP", "the bitmap field could not be added"),
    28: ("QF_E_NO_PALM_DESKTOP", "Palm Desktop's registry key was not found"),
    29: ("QF_E_USER_INDEX", "the user index is out of range, or a pointer is null"),
    30: ("QF_E_NO_USERS_FILE", "Palm Desktop's folder or users file is missing or empty"),
    31: ("QF_E_NO_USERS", "Palm Desktop's users file holds no user"),
    32: ("QF_E_FIELD_ID", "the field ID is out of range"),
    33: ("QF_E_FIELD_KIND", "no database is open"),
    34: ("QF_E_BUFFER", "a buffer is null or too small for its text"),
    35: ("QF_E_ENTRY_INDEX", "the entry index is out of range"),
    36: ("QF_E_BITMAP_DATA", "the bitmap field is damaged"),
    37: ("QF_E_BITMAP_NOT_FOUND", "the bitmap field was not found"),
}


def meaning(code):
    return RESULT_CODES.get(code, ("unknown", "a code this binding does not know"))[1]


def name(code):
    return RESULT_CODES.get(code, ("unknown", ""))[0]
