// Keeping a store or settings file that could not be read before it is
// overwritten: the programs fall back to an empty store or the defaults and
// write them, which would otherwise lose whatever the damaged file still held.
//
// The copy lies beside the file as "<file>.bad" (0600; a link in the place of
// either file is not followed). Only the first copy is kept: a later damaged file does not replace
// it, so repeated starts on one damaged file keep its original text. When something else (a link,
// a folder) has taken ".bad", the copy goes under the next free name ".bad.1", ".bad.2", ...
// A file that is not a regular file or is larger than max_store_bytes is not copied.
#pragma once

#include <string>

namespace wdra {

struct bad_copy_result {
    enum outcome { kept, earlier_kept, failed } what = failed;
    std::string note;  // a log line that names the file and says what happened
};

// Copies `file` (UTF-8 path) to "<file>.bad" (or the next free name) unless an earlier copy exists.
bad_copy_result keep_bad_copy(const std::string& file);

}  // namespace wdra
