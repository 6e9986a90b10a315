/*
 * Holds the transport's last error code and turns codes into fixed English text. Other transport
 * code writes the code to tp_last_error, and a caller can pass that value to tp_error_text to get
 * a message. The lookup reads a constant table and changes no state, so it neither clears nor sets
 * the last error.
 */
#include "launcher/transport/tp_error.h"

// One plain int for the whole process, not one per thread. Successful calls such as tp_conn_close
// set it to TP_OK, so it must be read before the next transport call.
int tp_last_error = 0;

namespace {

struct ErrorText {
    int code;
    const char* text;
};

// The numbers have to agree with the TP_ codes used elsewhere. Gaps such as -4 and -31 are
// allowed, and the order has no effect on the lookup, but if a code appeared twice only the first
// entry would be found.
const ErrorText kErrorTexts[] = {
    {0, "No error"},
    {-1, "Generic error"},
    {-2, "Array/Mem/Buffer full"},
    {-3, "It can be a bug"},
    {-5, "Value is out of range"},
    {-6, "invalid argument"},
    {-7, "Memory shortage"},
    {-8, "No such entry in [search|array]"},
    {-9, "I/O error ( read/write error )"},
    {-10, "Socket error"},
    {-11, "bind error ( already server is running ?)"},
    {-12, "IP address error"},
    {-13, "Listen error"},
    {-14, "Bad configuration"},
    {-15, "Bad host name"},
    {-16, "Cannot set socket flags"},
    {-17, "Cannot connect"},
    {-18, "Buffer is too small"},
    {-19, "protocol error"},
    {-20, "(Connection) is not ready"},
    {-21, "Encryption negotiation error"},
    {-22, "Protocol error ( invalid argument )"},
    {-23, "Odd number of input bytes (protocol)"},
    {-24, "Data too long (protocol)"},
    {-25, "Callback function is not set"},
    {-26, "Not supported currently"},
    {-27, "Virtual circuit serial number error"},
    {-28, "TCP connection serial number error"},
    {-29, "Vectorizer is not initialized"},
    {-30, "No parent connection for a circuit"},
    {-32, "The object has long alignment"},
    {-33, "Bad string format"},
    {-34, "Search engine error"},
    {-35, "Bad content length in protocol"},
    {-36, "Connection table is not initialized"},
    {-37, "Bad key length"},
    {-38, "Accept error"},
    {-39, "setsockopt() error"},
    {-40, "cannot access file ( generic )"},
    {-41, "winsock init fail"},
    {-44, "write buffer is full."},
    {-45, "input data is too long"},
    {-46, "input data is too short"},
    {-47, "bad content length (protocol)"},
    {-48, "error in result code (protocol)"},
    {-49, "invalid argument by server(protocol)"},
    {-50, "bad command (protocol)"},
    {-51, "cannot open file to write (fopen fail)"},
    {-52, "cannot rename a file (rename fail)"},
    {-54, "not found (generic) "},
    {-55, "len is too long"},
    {-56, "actual data is too short"},
    {-57, "cannot open directry"},
    {-58, "cannot seek file"},
    {-60, "cannot read data from file"},
    {-61, "cannot create a directory"},
    {-62, "operation is already done"},
    {-63, "cannot finalize transport"},
    {-64, "already closed"},
    {-65, "protocol generator command error"},
    {-66, "no such crypto engine"},
    {-67, "specified name is too long"},
    {-68, "invalid size"},
    {-69, "cannot create internal taskcontext"},
    {-70, "cannot create internal taskgroup"},
    {-71, "switchcontext is not ready"},
    {-72, "server is down"},
    {-73, "now the circ is in transient state"},
    {-74, "odd buffer size (cipher)"},
    {-75, "odd key size (cipher)"},
    {-76, "key exchange negotiation error"},
    {-77, "need more send buffer"},
    {-78, "transport not inintialized"},
    {-79, "need more internal array"},
};

} // namespace

// Returns a string literal that the caller must not free, and never null. For example, -17 gives
// "Cannot connect", while -4 or any positive number matches no entry and falls through to the
// unknown text.
const char* tp_error_text(int code) {
    for (const ErrorText& entry : kErrorTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Unknown error code";
}
