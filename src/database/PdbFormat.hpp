// PdbFormat.hpp - the layout of a Palm OS database file as this library writes it.
//
//   offset  size  field
//        0    32  name: header name, 0x00, then filler text, cut to 32 bytes
//       32     2  attributes            0x8000
//       34     2  version               0
//       36     4  creation date         seconds since 1904-01-01 (local time)
//       40     4  modification date     the same
//       44     4  last backup date      the same
//       48     4  modification number   7
//       52     4  application info      0
//       56     4  sort info             0
//       60     4  type                  4 characters
//       64     4  creator               4 characters
//       68     4  unique ID seed        0
//       72     4  next record list      0
//       76     2  number of records n   system record included
//       78   8*n  record list: offset (4), attributes 0x40 (1), unique ID i (3)
//   78+8n     2  gap                    00 00
//   80+8n        records, each its content followed by one 0x00 byte
//
// All numbers are big-endian.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillforge::pdb {

// Each header field: its offset and its size.
inline constexpr std::size_t kNameOffset = 0, kNameSize = 32;
inline constexpr std::size_t kAttributesOffset = 32, kAttributesSize = 2;
inline constexpr std::size_t kVersionOffset = 34, kVersionSize = 2;
inline constexpr std::size_t kCreationDateOffset = 36, kCreationDateSize = 4;
inline constexpr std::size_t kModificationDateOffset = 40, kModificationDateSize = 4;
inline constexpr std::size_t kBackupDateOffset = 44, kBackupDateSize = 4;
inline constexpr std::size_t kModificationNumberOffset = 48, kModificationNumberSize = 4;
inline constexpr std::size_t kAppInfoOffset = 52, kAppInfoSize = 4;
inline constexpr std::size_t kSortInfoOffset = 56, kSortInfoSize = 4;
inline constexpr std::size_t kTypeOffset = 60, kTypeSize = 4;
inline constexpr std::size_t kCreatorOffset = 64, kCreatorSize = 4;
inline constexpr std::size_t kUniqueIdSeedOffset = 68, kUniqueIdSeedSize = 4;
inline constexpr std::size_t kNextRecordListOffset = 72, kNextRecordListSize = 4;
inline constexpr std::size_t kRecordCountOffset = 76, kRecordCountSize = 2;
inline constexpr std::size_t kHeaderSize = 78;
inline constexpr std::size_t kRecordEntrySize = 8;
inline constexpr std::size_t kGapSize = 2;
// The fields follow one another without a gap and fill the header.
static_assert(kNameOffset + kNameSize == kAttributesOffset);
static_assert(kAttributesOffset + kAttributesSize == kVersionOffset);
static_assert(kVersionOffset + kVersionSize == kCreationDateOffset);
static_assert(kCreationDateOffset + kCreationDateSize == kModificationDateOffset);
static_assert(kModificationDateOffset + kModificationDateSize == kBackupDateOffset);
static_assert(kBackupDateOffset + kBackupDateSize == kModificationNumberOffset);
static_assert(kModificationNumberOffset + kModificationNumberSize == kAppInfoOffset);
static_assert(kAppInfoOffset + kAppInfoSize == kSortInfoOffset);
static_assert(kSortInfoOffset + kSortInfoSize == kTypeOffset);
static_assert(kTypeOffset + kTypeSize == kCreatorOffset);
static_assert(kCreatorOffset + kCreatorSize == kUniqueIdSeedOffset);
static_assert(kUniqueIdSeedOffset + kUniqueIdSeedSize == kNextRecordListOffset);
static_assert(kNextRecordListOffset + kNextRecordListSize == kRecordCountOffset);
static_assert(kRecordCountOffset + kRecordCountSize == kHeaderSize);
static_assert(kHeaderSize == 78);

inline constexpr int kAttributes = 0x8000;
inline constexpr int kModificationNumber = 7;
inline constexpr int kRecordAttributes = 0x40;
inline constexpr int kMaxRecords = 65535;  // the 2-byte record count
inline constexpr std::string_view kNameFiller = "Tolvemarquibents Tolvemarquibents";

}  // namespace quillforge::pdb
