#pragma once

#include "patcher/DownloadRequest.h"
#include "patcher/PatchSession.h"

// Fetches one file from the patch server: into memory, into the game folder, or packed into
// the temporary folder where it is unpacked to name + ".tmp". The received file must have
// the request's digest; a wrong digest is fetched again, up to four attempts in all. A file
// for the game folder is received and checked in the temporary folder first. False after a
// failure that has already been logged and shown to the player; nothing of the request is
// then left in the temporary folder, apart from the part of a large packed file that a later
// run continues. A packed file that the session's DownloadAhead has fetched already is taken
// from there, with the same log lines and display as a download of its own.
bool DownloadUpdateFile(PatchSession& session, const DownloadRequest& request);

// Where a packed request leaves its unpacked, checked file.
std::string downloadResultFile(const PatchSession& session, const std::string& name);

// Whether a packed request's download survives a broken run.
bool isResumable(const PatchSession& session, const DownloadRequest& request);
// Where a packed request is received: for a resumable one, a name tagged with the entry's
// digest and size, which the next run finds again.
std::string packedDownloadFile(const PatchSession& session, const DownloadRequest& request);

// The address of a request on the patch server.
std::string downloadAddress(const PatchSession& session, const DownloadRequest& request);
