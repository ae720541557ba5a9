// The archive library's file handle, declared apart from the I/O stack that
// implements it so that the archive record can hold one.
#pragma once

namespace System_Tavrak {
class HTFILERecord;
}  // namespace System_Tavrak

// The archive library's file handle; null for none. Owned by whoever opened
// it; closed with System_Tavrak::CloseFile.
using HTFILE = System_Tavrak::HTFILERecord*;
