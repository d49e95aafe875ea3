// DeveloperSource.hpp - the developer C source: for a database name and its field
// dictionary, the C routines with which a Palm OS application reads, updates and creates
// that database's records on the handheld, in the record format the library writes.
//
// The file is Windows-1252 text with CR LF after every line: six shared routines
// (GetIntValue, GetStrValue, IntToBase15, AddDescriptor, AddIntValue, AddStrValue), then
// Get, Update and Systemize followed by the database name, each section opened by the
// separator line. Where the database name and the field names stand as C identifiers
// (the routines' names, their parameters) they are made identifiers as Identifiers.hpp
// says; in the system record array each name's bytes stand as character constants.
#pragma once

#include "platform/Platform.hpp"
#include "records/FieldDictionary.hpp"

#include <string>
#include <string_view>

namespace quillforge {

// "DmOpenRef " + the database identifier + "DB , Word recordNum", then ", Word * " and
// the field's identifier for each numeric field and ", char * " and the identifier for
// each string or bitmap field, in field-ID order.
std::string FieldParameterList(std::string_view dbName, const FieldDictionary& dictionary);

// The whole developer source file.
Bytes DeveloperSource(std::string_view dbName, const FieldDictionary& dictionary);

// Writes DeveloperSource to a temporary beside path and renames it over path once every
// byte is written, so a failure leaves whatever stood at path before. Throws FileError.
void WriteDeveloperSource(platform::FileSystem& files, const std::string& path, std::string_view dbName,
                          const FieldDictionary& dictionary);

}  // namespace quillforge
