// The flasher dialog's logic, the loader process and its finish event.
#include "flasher/CustomDialog.h"
#include "flasher/FlashFinishedEvent.h"
#include "flasher/MyProcess.h"

#include "app/MyApp.h"
#include "app/settings.h"
#include "app/settings_files.h"
#include "firmware/firmware_check.h"
#include "firmware/firmware_drop.h"
#include "platform/platform.h"
#include "res/app_icon.h"
#include "run/display_text.h"
#include "run/loader_command.h"
#include "run/loader_run.h"
#include "run/log_view.h"
#include "run/run_messages.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/scopeguard.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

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
} // namespace

wxBEGIN_EVENT_TABLE(CustomDialog, FlashDialog)
    EVT_TIMER(ID_POLL_TIMER, CustomDialog::OnTimer)
wxEND_EVENT_TABLE()

CustomDialog::CustomDialog(MyApp* app, const wxString& title)
    : FlashDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(250, 230),
                  wxDEFAULT_DIALOG_STYLE),
      m_app(app), m_timer(this, ID_POLL_TIMER), m_logView(*m_log)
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
    m_logView.reset(text);
}

void CustomDialog::OnActivate(wxActivateEvent& /*event*/)
{
    // Swallowed on purpose: the dialog keeps no focus bookkeeping.
}

void CustomDialog::OnFileClick(wxCommandEvent& /*event*/)
{
    if (m_process || m_offering)
        return;
    // Busy with one file from the file dialog to the start of the run: the
    // confirmation box does not stop drops on the window behind it.
    m_offering = true;
    wxON_BLOCK_EXIT_SET(m_offering, false);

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
    m_offering = true;
    wxON_BLOCK_EXIT_SET(m_offering, false);
    offerFile(files[0]);
}

bool CustomDialog::passesFirmwareCheck(const wxString& path)
{
    const FirmwareCheck check = checkFirmwareFile(path);
    if (!check.passed())
        reportFailure(check.message, path);
    return check.passed();
}

void CustomDialog::offerFile(const wxString& path)
{
    if (!passesFirmwareCheck(path))
        return;

    // TRANSLATORS: %s is the full path of the chosen firmware file.
    const int answer = wxMessageBox(wxString::Format(_("Flash %s???"), shortenForDisplay(path)),
                                    _("Confirm"), wxOK | wxCANCEL, this);
    // Checked again: the file may have been replaced while the box was up,
    // and the loader reads it only now.
    if (answer == wxOK && passesFirmwareCheck(path))
    {
        rememberFirmwareFolder(*m_app->m_config, path);
        flashFile(path, path);
    }
}

void CustomDialog::reportFailure(const wxString& message, const wxString& userText)
{
    SetLogText(message);
    wxLogError("%s", withQuoteShortened(message, userText));
}

void CustomDialog::flashFile(wxString filePath, wxString displayName)
{
    if (m_process)
        return;

    const wxString commandTemplate = readFlashCommandTemplate(*m_app->m_config);
    if (!isUsableCommandTemplate(commandTemplate))
    {
        reportFailure(unusableCommandMessage(commandTemplate), commandTemplate);
        return;
    }
    if (!pathPassesIntact(filePath))
    {
        reportFailure(pathNotIntactMessage(filePath), filePath);
        return;
    }
    startLoader(buildLoaderCommand(commandTemplate, filePath), displayName);
}

void CustomDialog::startLoader(const LoaderCommand& command, const wxString& displayName)
{
    auto* process = new MyProcess(this, command.commandLine);

    SetLogText(wxEmptyString);
    m_process = process;
    // TRANSLATORS: %s is the firmware file being written.
    SetLogText(wxString::Format(_("Flashing %s"), displayName));

    // Begun first: a loader that cannot be started leaves its record too.
    m_run = std::make_unique<LoaderRun>(transcriptFolder(), command.commandLine);
    wxString whyNot;
    const long pid = launchLoader(command, process, whyNot);
    if (pid == 0)
    {
        m_run->notStarted(whyNot);
        const wxString advice =
            loaderSetupAdvice(wxStandardPaths::Get().GetExecutablePath(), userSettingsFile());
        reportFailure(notStartedMessage(command.commandLine, whyNot, advice, m_run->record()),
                      command.commandLine);
        m_run.reset();
        delete m_process;
        m_process = nullptr;
        return;
    }

    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    wxString launched =
        wxString::Format(_("Process launched (%ld): '%s'"), pid, command.commandLine);
    if (!m_run->record().exists() && !m_toldNoTranscript)
    {
        m_toldNoTranscript = true;
        launched =
            noRecordMessage(transcriptFolder(), m_run->record().folderFault()) + "\n" + launched;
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
        SetLogText(_("Successfully flashed."));
    else
        // TRANSLATORS: %i is the loader's exit status.
        SetLogText(wxString::Format(_("Finished with err code: %i"), event.m_exitCode));
    wxMicroSleep(10);
    m_progress->SetValue(100);
    if (event.m_exitCode != 0)
        wxLogError("%s", failedRunMessage(ending, m_run->lastLines(), m_run->record()));
    else if (!m_run->record().complete())
        wxLogWarning("%s", incompleteRecordMessage(m_run->record()));
    delete m_process;
    m_process = nullptr;
    m_run.reset();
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
    if (showInLog)
        m_logView.write(arrived, truncationNotice(m_run->record()));
}

void CustomDialog::OnTimer(wxTimerEvent& /*event*/)
{
    if (!m_process)
        return;

    // Held at the range: the bar is full from then on either way.
    m_progress->SetValue(std::min(m_progress->GetValue() + 1, m_progress->GetRange()));
    readOutput(kTickReadLimit, true);
}
