#include "run/run_messages.h"

#include "run/display_text.h"
#include "run/run_transcript.h"

#include <wx/intl.h>

namespace
{
// The record's path as a box quotes it.
wxString recordPlace(const RunTranscript& record)
{
    if (record.exists())
        return shortenForDisplay(record.path());
    if (!record.complete())
        return shortenForDisplay(wxString::Format(
            // TRANSLATORS: in place of a record's path; %s says why there is
            // none (for example "the disk is full").
            _("(no record could be written: %s)"), record.lostBecause()));
    return shortenForDisplay(_("(no record could be written)"));
}
} // namespace

wxString unusableCommandMessage(const wxString& commandTemplate)
{
    // TRANSLATORS: %s is the stored loader command, shown as it is.
    return wxString::Format(_("The loader command in setting \"DefaultFlashCommand2\" cannot be "
                              "used: '%s'. It must contain %%s exactly once, where the firmware "
                              "file goes, and no other %% sign except %%%% for a percent sign."),
                            commandTemplate);
}

wxString pathNotIntactMessage(const wxString& path)
{
    // TRANSLATORS: %s is the full path of the chosen firmware file.
    return wxString::Format(_("The file '%s' cannot be handed to the loader unchanged. Rename "
                              "it, or move it to a folder whose name has no unusual characters, "
                              "and choose it again."),
                            path);
}

wxString noRecordMessage(const wxString& folder, RecordFolderFault fault)
{
    if (fault == RecordFolderFault::Link)
        // TRANSLATORS: %s is the folder where the records of runs are kept.
        return wxString::Format(_("No record of this run is kept: the folder %s is a symbolic "
                                  "link, and records are kept only in a folder of your own. "
                                  "Remove the link to have records kept again."),
                                folder);
    if (fault == RecordFolderFault::AnotherUser)
        // TRANSLATORS: %s is the folder where the records of runs are kept.
        return wxString::Format(_("No record of this run is kept: the folder %s belongs to "
                                  "another user, and records are kept only in a folder of your "
                                  "own."),
                                folder);
    // TRANSLATORS: %s is the folder where the records of runs are kept.
    return wxString::Format(_("No record of this run is kept: the folder %s cannot be written."),
                            folder);
}

wxString truncationNotice(const RunTranscript& record)
{
    if (!record.exists())
        return _("(The start of the output is not shown here.)");
    if (!record.complete())
        // TRANSLATORS: %s (first) is the path of the run's record file,
        // %s (second) why it could not be written whole.
        return wxString::Format(_("(The start of the output is not shown here. Its record %s is "
                                  "incomplete: %s.)"),
                                record.path(), record.lostBecause());
    // TRANSLATORS: %s is the path of the file that records the whole run.
    return wxString::Format(_("(The start of the output is not shown here. All of it is in %s)"),
                            record.path());
}

wxString notStartedMessage(const wxString& commandLine, const wxString& whyNot,
                           const wxString& advice, const RunTranscript& record)
{
    // TRANSLATORS: %s is the whole loader command line.
    const wxString failed = wxString::Format(_("Execution of '%s' failed."), commandLine);
    // TRANSLATORS: %s says why (for example "there is no file /opt/loader").
    const wxString why = wxString::Format(_("The loader is not installed, or it cannot be started: "
                                            "%s. Nothing was written to the board."),
                                          whyNot);
    wxString where;
    if (record.exists() && !record.complete())
        // TRANSLATORS: %s: why the record could not be written whole (for
        // example "the disk is full"); the path of the file that records the
        // attempt.
        where = wxString::Format(_("The record of this attempt is incomplete (%s). What could be "
                                   "written is in:\n%s"),
                                 record.lostBecause(), recordPlace(record));
    else
        // TRANSLATORS: %s is the path of the file that records the attempt.
        where = wxString::Format(_("This attempt is recorded in:\n%s"), recordPlace(record));
    return failed + "\n\n" + why + "\n\n" + advice + "\n\n" + where;
}

wxString failedRunMessage(const wxString& ending, const wxArrayString& lastLines,
                          const RunTranscript& record)
{
    const wxString lines =
        lastLines.empty() ? wxString(_("(it wrote nothing)")) : wxJoin(lastLines, '\n', '\0');
    if (record.exists() && !record.complete())
        // TRANSLATORS: %s: how the loader ended; its last lines, one per line;
        // why the record could not be written whole (for example "the disk
        // is full"); the path of the file that records the run.
        return wxString::Format(_("The loader ended with an error: %s.\n\nThe last lines it "
                                  "wrote:\n%s\n\nThe record of this run is incomplete (%s). What "
                                  "could be written is in:\n%s"),
                                ending, lines, record.lostBecause(), recordPlace(record));
    // TRANSLATORS: %s: how the loader ended; its last lines, one per line; the
    // path of the file that records the whole run.
    return wxString::Format(_("The loader ended with an error: %s.\n\nThe last lines it "
                              "wrote:\n%s\n\nThe whole run is recorded in:\n%s"),
                            ending, lines, recordPlace(record));
}

wxString incompleteRecordMessage(const RunTranscript& record)
{
    if (!record.exists())
        // TRANSLATORS: %s says why (for example "the disk is full").
        return wxString::Format(_("The firmware was written, but no record of this run could be "
                                  "written: %s."),
                                record.lostBecause());
    // TRANSLATORS: %s: why the record could not be written whole (for
    // example "the disk is full"); the path of the file that records the run.
    return wxString::Format(_("The firmware was written, but the record of this run is "
                              "incomplete (%s). What could be written is in:\n%s"),
                            record.lostBecause(), recordPlace(record));
}
