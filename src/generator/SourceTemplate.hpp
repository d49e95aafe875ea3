// SourceTemplate.hpp - the fixed text of the developer C source, one block per routine.
//
// How the blocks are written:
// - Each line of a block is one generated line; the renderer ends every line with CR LF.
//   A block holds every line of its routine except the separator line that opens each
//   section (the renderer writes that one).
// - The two characters \t stand for one tab; every other character stands for itself
//   (the Update routine's "\0" comment is a backslash and a zero in the output).
// - The text is ASCII except for one È in AddIntValue's comment, which is written as
//   the single Windows-1252 byte 0xC8.
// - Named holes: {db} is the database's C identifier and {params} the field parameter
//   list, both set into the line as they are. A line that holds only {init}, {cases}, {build} or
//   {system} is replaced by that hole's lines, one group per field (none when the
//   dictionary is empty).
//
// What keeps the handheld routines safe: Systemize declares recordNum, newRecPtr and
// newRecHandle; its system record array is a list of bytes that ends in 0x00 (the
// {system} lines), so StrLen and StrCopy read it as the text it is; both DmWrite calls
// write the record's terminating zero, so a shorter record never keeps a stale byte;
// every failed allocation, append or resize shows its message and returns false instead
// of going on with a null handle; and Get walks the record by its size, since bitmap data
// holds zero bytes.
//
// GetIntValue, IntToBase15 and AddIntValue carry numbers as DWord: under a 16-bit int (the
// handheld compilers' default) a Word from 32,768 up would turn negative in an int, and
// a value past 32,767 overflow while it is read back.
#pragma once

#include <string_view>

namespace quillforge::source_template {

// "/*", 143 hyphen-minus characters, "*/": 147 characters.
inline constexpr std::string_view kSeparator =
    "/*-----------------------------------------------------------------------------------------------"
    "------------------------------------------------*/";
static_assert(kSeparator.size() == 147);

inline constexpr std::string_view kGetIntValue = R"c(static DWord GetIntValue(CharPtr aRecord, int len){
int ByteID;
unsigned char aByte;
DWord value = 0;

\tfor (ByteID = 0; ByteID < len; ByteID++){
\t  aByte = *(aRecord + ByteID);
\t  value = value * 225 + (aByte-1);
\t}//for

\treturn value;
}

)c";

inline constexpr std::string_view kGetStrValue = R"c(static void GetStrValue(CharPtr Field, CharPtr aRecord, int len){
int ByteID;
int value = 0;

\tfor (ByteID = 0; ByteID < len; ByteID++){
\t  *(Field + ByteID) = *(aRecord + ByteID);
\t}//for
\t*(Field + ByteID) = 0;
}

)c";

inline constexpr std::string_view kIntToBase15 = R"c(void IntToBase15(DWord val, CharPtr Base15value){
const MAXBYTES = 10;
unsigned char convertTab[MAXBYTES];
int\t ConvertIndex = -1;
unsigned char aByte;
char tmp[2];

\t//Base 15 conversion
\twhile(val > 225){
\t\taByte \t= val - (val / 225) * 225;//Modulus
\t\tval\t\t= val / 225;
\t\tconvertTab[++ConvertIndex] = aByte + 1;
\t}
\tconvertTab[++ConvertIndex] = val + 1;

\t//Fill in the Buffer in reverse sense
\t*Base15value = 0;
\tdo{
\t\ttmp[0] = convertTab[ConvertIndex--];
\t\ttmp[1] = 0;
\t\tStrCat(Base15value, tmp);
\t}while (ConvertIndex > -1);
}

)c";

inline constexpr std::string_view kAddDescriptor =
    R"c(static void AddDescriptor(int afield, int afieldlen, CharPtr aContent, CharPtr aRecord){
char aType[1+1] = "";
char aLen[2+1+1] = "";

\tIntToBase15(afield, aType);//type on 1 byte
\taLen[0] = 1;
\tIntToBase15(afieldlen, aLen+1);//len on 2 bytes

\t//Add to record buffer
\tStrCat(aRecord, aType);
\tif (StrLen(aLen+1) > 1)
\t\tStrCat(aRecord, aLen+1);//the len is already 2 bytes formatted
\telse
\t\tStrCat(aRecord, aLen);//stuff the len by left

\tStrCat(aRecord, aContent);
}

)c";

inline constexpr std::string_view kAddIntValue = R"c(static void AddIntValue(int field, DWord value, CharPtr aRecord){
const MAXBYTES = 10;
char Base15value[MAXBYTES+1];

\tIntToBase15(value, Base15value);//convertion de la valeur numÈrique
\tAddDescriptor(field, StrLen(Base15value), Base15value, aRecord);
}

)c";

inline constexpr std::string_view kAddStrValue = R"c(static void AddStrValue(int field, CharPtr value, CharPtr aRecord){

\tAddDescriptor(field, StrLen(value), value, aRecord);
}

)c";

// Reads record recordNum into the caller's variables. The walk stops one byte before the
// record's end: records end with the zero byte that follows their content.
inline constexpr std::string_view kGet = R"c(static Boolean Get{db}({params}){
CharPtr\t recPtr;
VoidHand recHandle;
int RdPtr, aType, aLen;

if ((recordNum >= DmNumRecords({db}DB))  || !recordNum) {
    ShowMessage(ERROR,"Out Of Index");//Implement your own ShowMessage primitive
    return false;
}
// Check to make sure there is a record to retrieve.

//*** Read Database Record ***
recHandle = DmGetRecord({db}DB, recordNum);
recPtr    = MemHandleLock(recHandle);

//*** Init Record Fields to avoid optional fields missing values ***
{init}
//*** Read Record Fields ***

RdPtr = 0;
while (RdPtr + 1 < MemHandleSize(recHandle)){
  aType = GetIntValue(recPtr + RdPtr, 1);
  aLen  = GetIntValue(recPtr + RdPtr + 1, 2);
  RdPtr += 3;
  switch (aType){
{cases}
  }//switch
  RdPtr += aLen;
}//while

//*** Unlock Record
MemHandleUnlock(recHandle);
DmReleaseRecord({db}DB, recordNum, 0);
return true;
}

)c";

// Writes the caller's variables as a new record (recordNum 0 or past the end) or over
// record recordNum. No empty line after it: the Systemize section follows directly.
inline constexpr std::string_view kUpdate = R"c(static Boolean Update{db}({params}){
CharPtr\t recPtr;
VoidHand recHandle;
int RdPtr, aType, aLen;
CharPtr\t newRecPtr = 0;
VoidHand newRecHandle = 0;

//*** Allocate the new record Buffer ***
newRecHandle = MemHandleNew(5120);//Type + Length + \0 au minimum
if(!newRecHandle) {ShowMessage(ERROR,"Not enough memory for the new record"); return false;}//Implement your own ShowMessage primitive
newRecPtr = MemHandleLock(newRecHandle);
*newRecPtr = 0;

//*** Build the record ***
{build}
//*** Write the new record content ***
if ((recordNum >= DmNumRecords({db}DB))  || !(recordNum)) {
  //-- Append a new record --//
  if (!recordNum) recordNum = DmNumRecords({db}DB);//si recordnum est null alors effectuer un append
\trecHandle = DmNewRecord({db}DB, &recordNum, StrLen(newRecPtr)+1);
\tif (!recHandle) {ShowMessage(ERROR,"Database Append failed"); MemHandleUnlock(newRecHandle); MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive
\trecPtr    = MemHandleLock(recHandle);
}
 else
\t{
\t\t//-- Update a record --//
\t\trecHandle = DmResizeRecord({db}DB, recordNum, StrLen(newRecPtr)+1);
\t\tif (!recHandle) {ShowMessage(ERROR,"Database Update failed"); MemHandleUnlock(newRecHandle); MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive
\t\trecPtr    = MemHandleLock(recHandle);
\t}

//-- Write the record content --//
DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr)+1);

//*** Release allocated memory
MemHandleUnlock(newRecHandle);
MemHandleFree(newRecHandle);
newRecHandle = 0;

//*** Unlock Record
MemHandleUnlock(recHandle);
DmReleaseRecord({db}DB, recordNum, true);
return true;
}
)c";

// Inserts the system record at index 0. The last section: its "}" ends the file.
inline constexpr std::string_view kSystemize = R"c(static Boolean Systemize{db}(DmOpenRef {db}DB){
CharPtr\t recPtr;
VoidHand recHandle = 0;
int RdPtr, aType, aLen;
Word recordNum;
CharPtr\t newRecPtr = 0;
VoidHand newRecHandle = 0;
unsigned char systemRecord[]={
{system}

//*** Allocate the new record Buffer ***
newRecHandle = MemHandleNew(StrLen(systemRecord)+1);
if(!newRecHandle) {ShowMessage(ERROR,"Not enough memory for the new record"); return false;}//Implement your own ShowMessage primitive
newRecPtr = MemHandleLock(newRecHandle);
*newRecPtr = 0;

//*** Build the record ***
StrCopy(newRecPtr, systemRecord);
//*** Write the new record content ***
recordNum = 0;
//-- Append a new record --//
recHandle = DmNewRecord({db}DB, &recordNum, StrLen(newRecPtr)+1);
if (!recHandle) {ShowMessage(ERROR,"Database Append failed"); MemHandleUnlock(newRecHandle); MemHandleFree(newRecHandle); return false;}//Implement your own ShowMessage primitive
recPtr    = MemHandleLock(recHandle);

//-- Write the record content --//
DmWrite(recPtr, 0, newRecPtr, StrLen(newRecPtr)+1);

//*** Release allocated memory
MemHandleUnlock(newRecHandle);
MemHandleFree(newRecHandle);
newRecHandle = 0;

//*** Unlock Record
MemHandleUnlock(recHandle);
DmReleaseRecord({db}DB, recordNum, true);
return true;
}
)c";

// The nine sections in file order.
inline constexpr std::string_view kSections[] = {kGetIntValue, kGetStrValue, kIntToBase15,
                                                 kAddDescriptor, kAddIntValue, kAddStrValue,
                                                 kGet, kUpdate, kSystemize};

}  // namespace quillforge::source_template
