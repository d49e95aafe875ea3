// Identifiers.hpp - the C identifiers that stand for the database and its fields in the
// developer source.
//
// A name becomes an identifier in these steps, in this order:
//   0. the bytes of codes 1 to 32 at either end are left out (the name rules leave them
//      out of a name's length as well);
//   1. every byte that is not an ASCII letter, digit or underscore becomes '_';
//   2. a result that is empty or begins with a digit gets a leading '_';
//   3. a field's result that is reserved gets trailing '_' until it is not: the C99
//      keywords, true and false, every identifier that the Get and Update routines use
//      besides their field parameters (their other parameters and locals, the types,
//      routines and macros they name), and the database's own identifiers ({db}DB,
//      Get{db}, Update{db}, Systemize{db});
//   4. going through the fields in ID order, one whose result equals an earlier field's
//      (or whose suffixed form would be reserved) gets the smallest suffix _2, _3, ...
//      that makes it unique.
// The database's identifier takes steps 0 to 2, then a trailing '_' while its routine
// names would meet the file's own routines (a database named IntValue would otherwise
// give a second GetIntValue). A name that is already a valid identifier and meets nothing
// comes out byte for byte.
#pragma once

#include "records/FieldDictionary.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quillforge {

// The database name's identifier: Get, Update and Systemize are followed by it, DB
// follows it in the routines' database parameter.
std::string DatabaseIdentifier(std::string_view dbName);

// One identifier per field, in ID order, for the database whose identifier is dbIdentifier
// (DatabaseIdentifier's answer).
std::vector<std::string> FieldIdentifiers(std::string_view dbIdentifier, const FieldDictionary& dictionary);

}  // namespace quillforge
