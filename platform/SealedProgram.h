#pragma once

#include "platform/FileHandle.h"

#include <string>
#include <string_view>

// A program the suite carries inside itself, ready to start without ever lying on disk under
// a name: its bytes go into an anonymous memory file (memfd) that is then sealed against any
// change, and read back and compared before it is handed out. What starts is what was
// checked; no other user, and no later write of ours, can swap it. Empty with `problem` set
// when the system offers no such file or refuses to run one.
FileHandle sealedProgram(std::string_view name, std::string_view bytes, std::string* problem);

// The name a child process starts the program by: its own inherited copy of the descriptor
// ("/proc/self/fd/N"), so nothing is looked up in a folder. The descriptor is close-on-exec in
// this process; the child clears that with inheritInChild before starting it.
std::string sealedProgramPath(const FileHandle& program);

// For a child between fork and exec: keeps `fd` open across the exec. Only a system call, as
// a child of a threaded process must.
void inheritInChild(int fd);
