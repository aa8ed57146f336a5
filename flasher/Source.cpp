// The flasher dialog's logic, the loader process and its finish event.
#include "flasher/CustomDialog.h"
#include "flasher/FlashFinishedEvent.h"
#include "flasher/MyProcess.h"

#include "app/MyApp.h"
#include "app/settings.h"
#include "flasher/display_text.h"
#include "flasher/firmware_check.h"
#include "flasher/firmware_drop.h"
#include "flasher/loader_command.h"
#include "flasher/loader_run.h"
#include "flasher/platform.h"
#include "res/app_icon.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <vector>

// ---------------------------------------------------------------------------
// FlashFinishedEvent

wxDEFINE_EVENT(EVT_FLASH_FINISHED, FlashFinishedEvent);

FlashFinishedEvent::FlashFinishedEvent(int exitCode)
    : wxEvent(0, EVT_FLASH_FINISHED), m_exitCode(exitCode)
{
}

FlashFinishedEvent::~FlashFinishedEvent() = default;

wxEvent* FlashFinishedEvent::Clone() const
{
    return new FlashFinishedEvent(m_exitCode);
}

// ---------------------------------------------------------------------------
// MyProcess

MyProcess::MyProcess(CustomDialog* dialog, const wxString& command)
    : wxProcess(dialog, wxID_ANY), m_dialog(dialog), m_command(command)
{
    Redirect();
}

MyProcess::~MyProcess() = default;

void MyProcess::OnTerminate(int pid, int status)
{
    m_ended = true;
    // Asked now: the platform may know more than `status` says only until
    // the next child ends.
    m_end = loaderEndOf(pid, status);
    if (!m_dialog)
        return;
    // Queued, not processed: the dialog may release this object when it
    // handles the event, which must not happen inside this callback.
    wxQueueEvent(m_dialog, new FlashFinishedEvent(status));
}

void MyProcess::detachFromDialog()
{
    Detach();
    m_dialog = nullptr;
}

wxString MyProcess::readOutput(LoaderRun& run, size_t limit)
{
    return run.read(IsInputAvailable() ? GetInputStream() : nullptr,
                    IsErrorAvailable() ? GetErrorStream() : nullptr, limit);
}

// ---------------------------------------------------------------------------
// CustomDialog

namespace
{
// One tick reads at most this much of each stream: the rest waits in the
// pipe, where it slows the loader down instead of the window.
const size_t kTickReadLimit = 256 * 1024;
// What is left once the loader has ended is read in one go, bounded in case
// a helper it left behind keeps writing.
const size_t kFinalReadLimit = 4 * 1024 * 1024;
// The log box keeps the end of the output only.
const size_t kLogLines = 2000;
const size_t kLogPositions = 256 * 1024;
// A longer line shows its end only: the box lays out a growing line anew at
// every tick, which an endless one would make slower and slower.
const size_t kLogLineLength = 1024;
// The failure box quotes this many of the last lines, each shortened.
const size_t kQuotedLines = 15;
const size_t kQuotedLineWidth = 100;
} // namespace

wxBEGIN_EVENT_TABLE(CustomDialog, FlashDialog)
    EVT_TIMER(ID_POLL_TIMER, CustomDialog::OnTimer)
wxEND_EVENT_TABLE()

CustomDialog::CustomDialog(MyApp* app, const wxString& title)
    : FlashDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(250, 230),
                  wxDEFAULT_DIALOG_STYLE),
      m_app(app), m_timer(this, ID_POLL_TIMER),
      m_logTail(kLogLines, kLogPositions, kLogLineLength, textControlNewlineWidth())
{
    SetIcons(appIcons());
    m_progress->SetRange(100);
    m_timer.Start(1000, wxTIMER_CONTINUOUS);
    m_process = nullptr;
    Bind(EVT_FLASH_FINISHED, &CustomDialog::OnFlashFinished, this);
    takeFirmwareDrops(*this, [this](const wxArrayString& files) { onFilesDropped(files); });
    Centre(wxBOTH);
    ShowModal();
}

CustomDialog::~CustomDialog() = default;

wxString CustomDialog::GetLogText() const
{
    return m_log->GetValue();
}

void CustomDialog::SetLogText(const wxString& text)
{
    m_log->SetValue(text);
    m_log->ScrollLines(100);
    m_logTail.reset(text);
    m_noticeLength = 0;
    m_notice.clear();
}

wxString CustomDialog::truncationNotice() const
{
    const RunTranscript& record = m_run->record();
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

void CustomDialog::showNotice(const wxString& notice)
{
    const wxString line = notice + "\n";
    m_log->Replace(0, m_noticeLength, line);
    m_noticeLength = line.length() + textControlNewlineWidth() - 1;
    m_notice = notice;
}

void CustomDialog::appendToLog(const wxString& text)
{
    // Only what arrived is added: the box is never rewritten or read back.
    const LogTail::Update update = m_logTail.add(text);
    if (update.removeFromEnd > 0)
    {
        const long end = m_log->GetLastPosition();
        m_log->Remove(end - static_cast<long>(update.removeFromEnd), end);
    }
    if (update.removeFromStart > 0)
        m_log->Remove(m_noticeLength, m_noticeLength + update.removeFromStart);
    if (update.addNotice)
        showNotice(truncationNotice());
    m_log->AppendText(update.append);
    // The newest line is the one to read.
    m_log->ShowPosition(m_log->GetLastPosition());
}

void CustomDialog::OnActivate(wxActivateEvent& /*event*/)
{
    // Swallowed on purpose: the dialog keeps no focus bookkeeping.
}

namespace
{
// Holds the dialog busy with one file, from the file dialog to the start of
// the run: the confirmation box does not stop drops on the window behind it.
class OfferScope
{
public:
    explicit OfferScope(bool& busy) : m_busy(busy) { m_busy = true; }
    ~OfferScope() { m_busy = false; }

private:
    bool& m_busy;
};
} // namespace

void CustomDialog::OnFileClick(wxCommandEvent& /*event*/)
{
    if (m_process || m_offering)
        return;
    const OfferScope offering(m_offering);

    wxFileDialog fileDialog(this, _("Open firmware file"), lastFirmwareFolder(*m_app->m_config),
                            wxEmptyString, "HEX files (*.hex)|*.hex",
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (fileDialog.ShowModal() == wxID_CANCEL)
        return;

    offerFile(fileDialog.GetPath());
}

void CustomDialog::onFilesDropped(const wxArrayString& files)
{
    if (m_process || m_offering)
        return;
    if (files.size() != 1)
    {
        SetLogText(_("Drop one firmware file (.hex) on this window."));
        return;
    }
    const OfferScope offering(m_offering);
    offerFile(files[0]);
}

void CustomDialog::offerFile(const wxString& path)
{
    const FirmwareCheck check = checkFirmwareFile(path);
    if (!check.passed())
    {
        reportFailure(check.message, path);
        return;
    }

    // TRANSLATORS: %s is the full path of the chosen firmware file.
    const int answer = wxMessageBox(wxString::Format(_("Flash %s???"), shortenForDisplay(path)),
                                    _("Confirm"), wxOK | wxCANCEL, this);
    if (answer == wxOK)
    {
        rememberFirmwareFolder(*m_app->m_config, path);
        flashFile(path, path);
    }
}

void CustomDialog::reportFailure(const wxString& message, const wxString& userText)
{
    SetLogText(message);
    wxString boxText = message;
    const wxString shortened = shortenForDisplay(userText);
    if (shortened != userText)
        boxText.Replace(userText, shortened, false);
    wxLogError("%s", boxText);
}

void CustomDialog::flashFile(wxString filePath, wxString displayName)
{
    if (m_process)
        return;

    const wxString commandTemplate = readFlashCommandTemplate(*m_app->m_config);
    if (!isUsableCommandTemplate(commandTemplate))
    {
        // TRANSLATORS: %s is the stored loader command, shown as it is.
        reportFailure(
            wxString::Format(_("The loader command in setting \"DefaultFlashCommand2\" cannot be "
                               "used: '%s'. It must contain %%s exactly once, where the firmware "
                               "file goes, and no other %% sign except %%%% for a percent sign."),
                             commandTemplate),
            commandTemplate);
        return;
    }
    if (!pathPassesIntact(filePath))
    {
        // TRANSLATORS: %s is the full path of the chosen firmware file.
        reportFailure(wxString::Format(_("The file '%s' cannot be handed to the loader unchanged. "
                                         "Rename it, or move it to a folder whose name has no "
                                         "unusual characters, and choose it again."),
                                       filePath),
                      filePath);
        return;
    }

    const LoaderCommand command = buildLoaderCommand(commandTemplate, filePath);
    auto* process = new MyProcess(this, command.commandLine);

    SetLogText(wxEmptyString);
    m_process = process;
    // TRANSLATORS: %s is the firmware file being written.
    SetLogText(wxString::Format(_("Flashing %s"), displayName));

    long pid = 0;
    if (!command.argv.empty() && loaderProgramExists(command.argv[0]))
    {
        std::vector<const wchar_t*> argv;
        for (const wxString& arg : command.argv)
            argv.push_back(arg.wc_str());
        argv.push_back(nullptr);
        pid = wxExecute(argv.data(), wxEXEC_ASYNC | wxEXEC_HIDE_CONSOLE, process);
    }

    if (pid == 0)
    {
        // TRANSLATORS: %s is the whole loader command line.
        reportFailure(wxString::Format(_("Execution of '%s' failed."), command.commandLine),
                      command.commandLine);
        delete m_process;
        m_process = nullptr;
        return;
    }

    m_run = std::make_unique<LoaderRun>(transcriptFolder(), command.commandLine, kQuotedLines,
                                        kQuotedLineWidth);

    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    wxString launched =
        wxString::Format(_("Process launched (%ld): '%s'"), pid, command.commandLine);
    if (!m_run->record().exists() && !m_toldNoTranscript)
    {
        m_toldNoTranscript = true;
        // TRANSLATORS: %s is the folder where the records of runs are kept.
        launched = wxString::Format(_("No record of this run is kept: the folder %s cannot be "
                                      "written."),
                                    transcriptFolder()) +
                   "\n" + launched;
    }
    SetLogText(launched);
    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    wxLogStatus(_("Process %ld (%s) launched."), pid, command.commandLine);
}

void CustomDialog::OnFlashFinished(FlashFinishedEvent& event)
{
    // What the loader wrote after the last tick: its last words are often
    // the reason for a failure.
    readOutput(kFinalReadLimit, false);
    const wxString ending = m_run->finish(m_process->end());

    if (event.m_exitCode == 0)
    {
        SetLogText(_("Successfully flashed."));
    }
    else
    {
        // TRANSLATORS: %i is the loader's exit status.
        SetLogText(wxString::Format(_("Finished with err code: %i"), event.m_exitCode));
    }
    wxMicroSleep(10);
    m_progress->SetValue(100);
    if (event.m_exitCode != 0)
        reportFailedRun(ending);
    else if (!m_run->record().complete())
        reportIncompleteRecord();
    delete m_process;
    m_process = nullptr;
    m_run.reset();
}

wxString CustomDialog::recordPlace() const
{
    const RunTranscript& record = m_run->record();
    return shortenForDisplay(record.exists() ? record.path()
                                             : wxString(_("(no record could be written)")));
}

void CustomDialog::reportFailedRun(const wxString& ending)
{
    const wxArrayString quoted = m_run->lastLines();
    const wxString lines =
        quoted.empty() ? wxString(_("(it wrote nothing)")) : wxJoin(quoted, '\n', '\0');
    const RunTranscript& record = m_run->record();
    if (record.exists() && !record.complete())
    {
        // TRANSLATORS: %s: how the loader ended; its last lines, one per line;
        // why the record could not be written whole (for example "the disk
        // is full"); the path of the file that records the run.
        wxLogError(_("The loader ended with an error: %s.\n\nThe last lines it wrote:\n%s\n\nThe "
                     "record of this run is incomplete (%s). What could be written is in:\n%s"),
                   ending, lines, record.lostBecause(), recordPlace());
        return;
    }
    // TRANSLATORS: %s: how the loader ended; its last lines, one per line; the
    // path of the file that records the whole run.
    wxLogError(_("The loader ended with an error: %s.\n\nThe last lines it wrote:\n%s\n\nThe "
                 "whole run is recorded in:\n%s"),
               ending, lines, recordPlace());
}

void CustomDialog::reportIncompleteRecord()
{
    // TRANSLATORS: %s: why the record could not be written whole (for
    // example "the disk is full"); the path of the file that records the run.
    wxLogWarning(_("The firmware was written, but the record of this run is incomplete (%s). What "
                   "could be written is in:\n%s"),
                 m_run->record().lostBecause(), recordPlace());
}

void CustomDialog::OnClose(wxCloseEvent& /*event*/)
{
    if (m_process)
    {
        readOutput(kTickReadLimit, false);
        m_run->abandon();
        m_process->detachFromDialog();
        if (!m_process->hasEnded())
            requestLoaderStop(m_process->GetPid());
        // Not released: its loader may still be running.
        m_process = nullptr;
    }
    Destroy();
    m_app->Exit();
}

void CustomDialog::readOutput(size_t limit, bool showInLog)
{
    const wxString arrived = m_process->readOutput(*m_run, limit);
    if (!showInLog)
        return;
    if (!arrived.empty())
        appendToLog(arrived);
    // A notice that promised the whole output must not stay once the record
    // has lost some of it.
    if (!m_notice.empty() && m_notice != truncationNotice())
        showNotice(truncationNotice());
}

void CustomDialog::OnTimer(wxTimerEvent& /*event*/)
{
    if (!m_process)
        return;

    // Held at the range: the bar is full from then on either way.
    m_progress->SetValue(std::min(m_progress->GetValue() + 1, m_progress->GetRange()));
    readOutput(kTickReadLimit, true);
}
