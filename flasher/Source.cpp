// The flasher dialog's logic, the loader process and its finish event.
#include "flasher/CustomDialog.h"
#include "flasher/FlashFinishedEvent.h"
#include "flasher/MyProcess.h"

#include "app/MyApp.h"
#include "app/settings_store.h"
#include "flasher/display_text.h"
#include "flasher/firmware_check.h"
#include "flasher/firmware_drop.h"
#include "flasher/loader_command.h"
#include "flasher/loader_platform.h"
#include "flasher/run_transcript.h"
#include "res/app_icon.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stream.h>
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

void MyProcess::OnTerminate(int /*pid*/, int status)
{
    m_ended = true;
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
      m_logTail(kLogLines, kLogPositions, textControlNewlineWidth()), m_recentLines(kQuotedLines)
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
}

void CustomDialog::appendToLog(const wxString& text)
{
    // Only what arrived is added: the box is never rewritten or read back.
    const LogTail::Update update = m_logTail.add(text);
    if (update.removeFromStart > 0)
        m_log->Remove(m_noticeLength, m_noticeLength + update.removeFromStart);
    if (update.addNotice)
    {
        const wxString notice =
            (m_transcript && m_transcript->exists()
                 // TRANSLATORS: %s is the path of the file that records the whole run.
                 ? wxString::Format(_("(The start of the output is not shown here. All of it is "
                                      "in %s)"),
                                    m_transcript->path())
                 : wxString(_("(The start of the output is not shown here.)"))) +
            "\n";
        m_log->SetInsertionPoint(0);
        m_log->WriteText(notice);
        m_noticeLength = notice.length() + textControlNewlineWidth() - 1;
    }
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

    watchLoaderEnd(pid);
    m_transcript = std::make_unique<RunTranscript>(transcriptFolder(), command.commandLine);
    m_recentLines = RecentLines(kQuotedLines);

    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    wxString launched =
        wxString::Format(_("Process launched (%ld): '%s'"), pid, command.commandLine);
    if (!m_transcript->exists() && !m_toldNoTranscript)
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
    const wxString ending = describeLoaderEnd(loaderEndOf(m_process->GetPid(), event.m_exitCode));
    if (m_transcript)
        m_transcript->finish(ending);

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
    delete m_process;
    m_process = nullptr;
    m_transcript.reset();
}

void CustomDialog::reportFailedRun(const wxString& ending)
{
    wxArrayString quoted;
    for (const wxString& line : m_recentLines.lines())
        quoted.push_back(shortenForDisplay(line, kQuotedLineWidth));
    const wxString lines =
        quoted.empty() ? wxString(_("(it wrote nothing)")) : wxJoin(quoted, '\n', '\0');
    const wxString record = m_transcript && m_transcript->exists()
                                ? m_transcript->path()
                                : wxString(_("(no record could be written)"));
    // TRANSLATORS: %s: how the loader ended; its last lines, one per line; the
    // path of the file that records the whole run.
    wxLogError(_("The loader ended with an error: %s.\n\nThe last lines it wrote:\n%s\n\nThe "
                 "whole run is recorded in:\n%s"),
               ending, lines, shortenForDisplay(record));
}

void CustomDialog::OnClose(wxCloseEvent& /*event*/)
{
    if (m_process)
    {
        readOutput(kTickReadLimit, false);
        if (m_transcript)
            // TRANSLATORS: how a run ended when the user closed the window during it.
            m_transcript->finish(_("the window was closed during the run; the loader was asked "
                                   "to stop"));
        m_process->detachFromDialog();
        if (!m_process->hasEnded())
            requestLoaderStop(m_process->GetPid());
        // Not released: its loader may still be running.
        m_process = nullptr;
    }
    Destroy();
    m_app->Exit();
}

namespace
{
// Moves what can be read without waiting from one stream into `out`, at most
// `limit` bytes.
void drainStream(wxInputStream& stream, OutputDecoder& decoder, wxString& out, size_t limit)
{
    char buffer[4096];
    size_t total = 0;
    while (total < limit && stream.CanRead())
    {
        stream.Read(buffer, std::min(sizeof buffer - 1, limit - total));
        const size_t got = stream.LastRead();
        if (got == 0)
            break;
        decoder.decode(buffer, got, out);
        total += got;
    }
}
} // namespace

void CustomDialog::readOutput(size_t limit, bool showInLog)
{
    wxString arrived;
    if (m_process->IsInputAvailable())
        drainStream(*m_process->GetInputStream(), m_process->m_outputDecoder, arrived, limit);
    if (m_process->IsErrorAvailable())
        drainStream(*m_process->GetErrorStream(), m_process->m_errorDecoder, arrived, limit);
    if (arrived.empty())
        return;
    if (m_transcript)
        m_transcript->addOutput(arrived);
    m_recentLines.add(arrived);
    if (showInLog)
        appendToLog(arrived);
}

void CustomDialog::OnTimer(wxTimerEvent& /*event*/)
{
    if (!m_process)
        return;

    // Held at the range: the bar is full from then on either way.
    m_progress->SetValue(std::min(m_progress->GetValue() + 1, m_progress->GetRange()));
    readOutput(kTickReadLimit, true);
}
