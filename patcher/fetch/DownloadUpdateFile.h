#pragma once

#include "common/ProgressView.h"
#include "patcher/EntryServices.h"
#include "patcher/PatchSession.h"
#include "patcher/fetch/DownloadAhead.h"
#include "patcher/fetch/DownloadRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Fetches one file from the patch server: into memory (as text, see downloadToText), into
// the game folder, or packed into the temporary folder where it is unpacked to name + ".tmp"
// (common/FetchPackedFile.h). The received file must have the request's digest; a wrong
// digest is fetched again, up to four attempts in all. A file for the game folder is
// received and checked in the temporary folder first, and installed from the file still
// open (common/InstallOpenFile.h); a packed file is left checked and open in the request's
// `receivedFile` too, for its caller to install the same way. The steps and the progress are shown
// and logged as they happen; a failure is returned for the caller to report, and nothing of
// the request is then left in the temporary folder, apart from the part of a large packed
// file that a later run continues. A packed file that the run fetched ahead for the entry
// (`run`) is taken from there, with the same log lines and display as a download of its own.
std::optional<FlowFailure> DownloadUpdateFile(PatchSession& session, const DownloadRequest& request,
                                              EntryServices& run = EntryServices::none());

// The one way a download made ahead stands for one of the worker's own: the run's download
// ahead of `request` for the entry being applied, moved to `file` (where the worker's own
// download would have put it), with the steps and the bytes such a download shows replayed
// through `step` and `showProgress`. Nothing when there is none, or it cannot be moved there.
std::optional<DownloadAhead::Fetched>
takeFetchedAhead(EntryServices& run, const AheadRequest& request, const std::string& file,
                 const std::function<void(const char*)>& step,
                 const std::function<void(std::uint64_t)>& showProgress);

// Where a packed request leaves its unpacked, checked file.
std::string downloadResultFile(const PatchSession& session, const std::string& name);

// Whether a packed request's download survives a broken run.
bool isResumable(const PatchSession& session, const DownloadRequest& request);
// Where a packed request is received: for a resumable one, a name tagged with the entry's
// digest and size, which the next run finds again.
std::string packedDownloadFile(const PatchSession& session, const DownloadRequest& request);

// The detail line and bar of a transfer under way: `received` of `size` bytes of `name`.
void showDownloadProgress(ProgressView& view, const std::string& name, std::uint64_t received,
                          std::uint64_t size);

// The address of a request on the patch server `host`, or the session's.
std::string downloadAddress(const std::string& host, const DownloadRequest& request);
std::string downloadAddress(const PatchSession& session, const DownloadRequest& request);
