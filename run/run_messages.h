#pragma once

// What the dialog says of a run besides its launch and result lines:
// refusals before a start, the records, and the boxes at the end.

#include "platform/platform.h"

#include <wx/arrstr.h>
#include <wx/string.h>

class RunTranscript;

// A stored loader command that breaks the template's rules.
wxString unusableCommandMessage(const wxString& commandTemplate);

// A firmware path the loader would not get exactly as it is.
wxString pathNotIntactMessage(const wxString& path);

// Said once, before the launch line, when no record can be kept in `folder`,
// with the reason.
wxString noRecordMessage(const wxString& folder,
                         RecordFolderFault fault = RecordFolderFault::Unwritable);

// The first line of a log box that no longer shows the start of the output:
// where all of it is, or why the record does not hold it either.
wxString truncationNotice(const RunTranscript& record);

// The error box of a run whose loader could not be started: the command
// line, why, what to do (`advice`, see loaderSetupAdvice()), the record.
wxString notStartedMessage(const wxString& commandLine, const wxString& whyNot,
                           const wxString& advice, const RunTranscript& record);

// The error box of a failed run: how it ended, its last lines, the record.
wxString failedRunMessage(const wxString& ending, const wxArrayString& lastLines,
                          const RunTranscript& record);

// The warning after a successful run whose record is incomplete.
wxString incompleteRecordMessage(const RunTranscript& record);
