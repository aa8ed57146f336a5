// The flasher dialog's logic, the loader process and its finish event.
#include "flasher/CustomDialog.h"
#include "flasher/FlashFinishedEvent.h"
#include "flasher/MyProcess.h"

#include "app/MyApp.h"
#include "app/settings_store.h"
#include "flasher/firmware_check.h"
#include "flasher/firmware_drop.h"
#include "flasher/loader_command.h"
#include "flasher/loader_platform.h"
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

wxBEGIN_EVENT_TABLE(CustomDialog, FlashDialog)
    EVT_TIMER(ID_POLL_TIMER, CustomDialog::OnTimer)
wxEND_EVENT_TABLE()

CustomDialog::CustomDialog(MyApp* app, const wxString& title)
    : FlashDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(250, 230),
                  wxDEFAULT_DIALOG_STYLE),
      m_app(app), m_timer(this, ID_POLL_TIMER)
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

wxString CustomDialog::GetLogText() const
{
    return m_log->GetValue();
}

void CustomDialog::SetLogText(const wxString& text)
{
    m_log->SetValue(text);
    m_log->ScrollLines(100);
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
        reportFailure(check.message);
        return;
    }

    // TRANSLATORS: %s is the full path of the chosen firmware file.
    const int answer =
        wxMessageBox(wxString::Format(_("Flash %s???"), path), _("Confirm"), wxOK | wxCANCEL, this);
    if (answer == wxOK)
    {
        rememberFirmwareFolder(*m_app->m_config, path);
        flashFile(path, path);
    }
}

void CustomDialog::reportFailure(const wxString& message)
{
    SetLogText(message);
    wxLogError("%s", message);
}

void CustomDialog::flashFile(wxString filePath, wxString displayName)
{
    if (m_process)
        return;

    const wxString commandTemplate = readFlashCommandTemplate(*m_app->m_config);
    if (!isUsableCommandTemplate(commandTemplate))
    {
        // TRANSLATORS: %s is the stored loader command, shown as it is.
        reportFailure(wxString::Format(
            _("The loader command in setting \"DefaultFlashCommand2\" cannot be used: '%s'. It "
              "must contain %%s exactly once, where the firmware file goes, and no other %% sign "
              "except %%%% for a percent sign."),
            commandTemplate));
        return;
    }
    if (!pathPassesIntact(filePath))
    {
        // TRANSLATORS: %s is the full path of the chosen firmware file.
        reportFailure(wxString::Format(
            _("The file '%s' cannot be handed to the loader unchanged. Rename it, or move it to "
              "a folder whose name has no unusual characters, and choose it again."),
            filePath));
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
        reportFailure(wxString::Format(_("Execution of '%s' failed."), command.commandLine));
        delete m_process;
        m_process = nullptr;
        return;
    }

    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    SetLogText(wxString::Format(_("Process launched (%ld): '%s'"), pid, command.commandLine));
    // TRANSLATORS: %ld is the loader's process id, %s its command line.
    wxLogStatus(_("Process %ld (%s) launched."), pid, command.commandLine);
}

void CustomDialog::OnFlashFinished(FlashFinishedEvent& event)
{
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
    delete m_process;
    m_process = nullptr;
}

void CustomDialog::OnClose(wxCloseEvent& /*event*/)
{
    if (m_process)
    {
        m_process->detachFromDialog();
        if (!m_process->hasEnded())
            wxKill(m_process->GetPid(), wxSIGTERM, nullptr, wxKILL_NOCHILDREN);
        // Not released: its loader may still be running.
        m_process = nullptr;
    }
    Destroy();
    m_app->Exit();
}

namespace
{
// Moves everything that can be read without waiting from one stream into `out`.
void drainStream(wxInputStream& stream, OutputDecoder& decoder, wxString& out)
{
    char buffer[4096];
    while (stream.CanRead())
    {
        stream.Read(buffer, sizeof buffer - 1);
        const size_t got = stream.LastRead();
        if (got == 0)
            break;
        decoder.decode(buffer, got, out);
    }
}
} // namespace

void CustomDialog::OnTimer(wxTimerEvent& /*event*/)
{
    if (!m_process)
        return;

    // Held at the range: the bar is full from then on either way.
    m_progress->SetValue(std::min(m_progress->GetValue() + 1, m_progress->GetRange()));

    wxString arrived;
    if (m_process->IsInputAvailable())
        drainStream(*m_process->GetInputStream(), m_process->m_outputDecoder, arrived);
    if (m_process->IsErrorAvailable())
        drainStream(*m_process->GetErrorStream(), m_process->m_errorDecoder, arrived);

    if (!arrived.empty())
        SetLogText(GetLogText() + arrived);
}
