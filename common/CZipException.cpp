/*
 * Builds the exception's message from a cause and the archive's path, and translates a numeric
 * result code into such a cause. The constructor expects a cause, so a raw result has to go
 * through causeForResult() first.
 */
#include "common/ZipReader.h"

#include <zlib.h>

namespace {

const char* causeText(int cause) {
    switch (cause) {
    case CZipException::streamEnd:
        return "the compressed data ended early";
    case CZipException::needDict:
        return "the compressed data needs a preset dictionary";
    case CZipException::errNo:
        return "the archive could not be read";
    case CZipException::streamError:
        return "the decompressor was given an inconsistent stream";
    case CZipException::dataError:
        return "the compressed data is corrupt";
    case CZipException::memError:
        return "out of memory while decompressing";
    case CZipException::bufError:
        return "the compressed data is incomplete";
    case CZipException::versionError:
        return "the decompressor library has an unexpected version";
    case CZipException::badFuncParam:
        return "the archive reader was used out of order";
    case CZipException::badZipFile:
        return "the file is not a ZIP archive this reader supports";
    case CZipException::badCrc:
        return "the unpacked data does not match its CRC-32 (the archive is damaged)";
    default:
        return "unpacking failed";
    }
}

// An empty path reads as "the archive". The number is added because causeText() has a single text
// for the causes it does not list.
std::string describe(int cause, const std::string& archivePath) {
    return std::string("cannot unpack ") + (archivePath.empty() ? "the archive" : archivePath) +
           ": " + causeText(cause) + " (cause " + std::to_string(cause) + ")";
}

} // namespace

// The base is built before the members, so describe() still sees the path that the last
// initialiser moves away.
CZipException::CZipException(int cause, std::string archivePath)
    : CException(describe(cause, archivePath)), m_cause(cause),
      m_archivePath(std::move(archivePath)) {}

int CZipException::causeForResult(int result) {
    switch (result) {
    case Z_STREAM_END:
        return streamEnd;
    case Z_NEED_DICT:
        return needDict;
    case Z_ERRNO:
        return errNo;
    case Z_STREAM_ERROR:
        return streamError;
    case Z_DATA_ERROR:
        return dataError;
    case Z_MEM_ERROR:
        return memError;
    case Z_BUF_ERROR:
        return bufError;
    case Z_VERSION_ERROR:
        return versionError;
    // These three have no name in zlib.h, whose own codes run from -6 to 2, so they cannot collide
    // with the cases above. A code not listed, -104 or Z_OK for instance, gives generic.
    case -102:
        return badFuncParam;
    case -103:
        return badZipFile;
    case -105:
        return badCrc;
    default:
        return generic;
    }
}
