// PdbReader.hpp - a loaded .pdb file: its record list, its field dictionary and the
// record buffer of the selected record.
#pragma once

#include "records/FieldDictionary.hpp"

namespace quillforge {

// Not yet able to read: a later change brings the loader.
class LoadedDatabase {
public:
    const FieldDictionary& Dictionary() const noexcept { return dictionary_; }

private:
    FieldDictionary dictionary_;
};

}  // namespace quillforge
