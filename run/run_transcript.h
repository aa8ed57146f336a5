#pragma once

#include "platform/platform.h"

#include <wx/arrstr.h>
#include <wx/file.h>
#include <wx/string.h>

#include <cstddef>
#include <string>

// The record of one loader run, kept in a per-user folder so that nothing the
// loader wrote is lost once the dialog shows the result: the command line,
// start and end time, the loader's output byte for byte as it arrives, and
// how it ended. Each piece is written out at once, so a crash loses nothing
// already read. Until the run has ended, the record ends with a note that
// says it stops there; a piece of output is written over that note, with the
// note after it again. When the disk has no room for more, the note is
// written over the record's last bytes, which need no new room: a record's
// last bytes always tell when it is incomplete. The newest `kKeptRuns`
// records are kept; older ones are removed.
class RunTranscript
{
public:
    static constexpr size_t kKeptRuns = 20;

    // Starts a record in `folder` (see RecordFolder). On failure the object
    // stays closed and every other call does nothing; a record whose first
    // lines could not be written whole is not left behind (lostBecause()
    // says why).
    RunTranscript(const wxString& folder, const wxString& commandLine);
    ~RunTranscript();
    RunTranscript(const RunTranscript&) = delete;
    RunTranscript& operator=(const RunTranscript&) = delete;

    // Whether the record file was made.
    bool exists() const { return !m_path.empty(); }
    const wxString& path() const { return m_path; }
    // Why the record file was not made; None when it was.
    RecordFolderFault folderFault() const { return m_folderFault; }

    // Whether everything given to the record so far is in its file; if not,
    // why the first byte was lost, in the user's words ("the disk is full").
    // Not complete either when the record could not be begun for lack of
    // room: then it does not exist.
    bool complete() const { return m_lostBecause.empty(); }
    const wxString& lostBecause() const { return m_lostBecause; }

    // The loader's bytes, exactly as they came.
    void addOutput(const char* bytes, size_t size);
    // `outcome` says how the run ended, in the user's words.
    void finish(const wxString& outcome);

private:
    // Writes `bytes` at `offset`; false, with why in m_lostBecause, when not
    // all of them could be written (`written` says how many were).
    bool writeAt(wxFileOffset offset, const std::string& bytes, size_t& written);
    // Ends the record at once with the note that it stops there, written so
    // that it ends where the file ends, over the last bytes written.
    void stopHere();
    // Keeps the newest records: this one, `name`, and `others`, the names of
    // those there were before it.
    void removeOldRecords(const RecordFolder& folder, const wxString& name,
                          const wxArrayString& others) const;

    wxFile m_file;
    wxString m_path;
    RecordFolderFault m_folderFault = RecordFolderFault::Unwritable;
    wxString m_lostBecause;
    bool m_outputEndsLine = true;
    wxFileOffset m_headerEnd = 0; // where the output starts
    wxFileOffset m_outputEnd = 0; // where the next output goes, over the note
    wxFileOffset m_size = 0;      // the bytes written so far, the note with them
    std::string m_pendingNote;    // what the record ends with while the run goes on
};

// Why a write failed, in the user's words, from the system's error number.
wxString describeWriteError(int errorNumber);
