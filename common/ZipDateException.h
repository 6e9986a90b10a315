#pragma once

#include "platform/Exceptions.h"

// An entry's DOS date or time that is no calendar date (month 0, hour 25, ...): the reader's
// invalid-argument failure. It is a CException like every other failure of the reader, so
// the one handler its users have for platform exceptions also catches it.
class CZipDateException : public CException {
public:
    using CException::CException;
};
