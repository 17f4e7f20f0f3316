// Whether a downloaded file is a whole ZIP archive, told from its structure alone: the end
// record where it must be and a table of entries that reads through. It reads only the end of
// the file and the table, and needs no ZIP library, so a download without --unzip loads none.
#pragma once

#include "support/error.hpp"

namespace plugin::archive {

// Nothing, or an error whose text says what is wrong (in English, as a transport error's is,
// such as "it has no ZIP end record at its end"): no end record at the very end of the file (a
// body cut short, or the body of something else), a table of entries that does not end where
// the end record begins, that holds another number of entries than the end record counts, or
// whose entries point past its start. Reads the file open as `fd` with pread; its offset stays.
support::Status CheckZipArchive(int fd);

}  // namespace plugin::archive
